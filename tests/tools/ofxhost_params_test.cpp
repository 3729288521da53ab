// Parameters from both sides: host-side set and get with keys, the parameter
// suite's variadic calls as a plug-in makes them, button presses with the
// plug-in's own edits, string state loaded before creation, and the property
// suite's refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/ofxhost_fixture.h"

namespace sorvane::ofxhost::testing {
namespace {

// Each test gets a created instance of the fixture's plug-in plus suites fetched from the same
// host, so suite calls act on this instance's handles. Base members are built first, so p exists
// before inst.
class OfxHostParams : public host_test {
 protected:
  std::unique_ptr<instance> inst = p->create_instance();
  const OfxParameterSuiteV1* ps = static_cast<const OfxParameterSuiteV1*>(h.fetch_suite(kOfxParameterSuite, 1));
  const OfxPropertySuiteV1* props = static_cast<const OfxPropertySuiteV1*>(h.fetch_suite(kOfxPropertySuite, 1));
};

// set_from_text parses by parameter type and clamps to the limits: Gain "9" becomes its maximum 4,
// and Offset "-1000" becomes -255. A choice takes its option label or its index. numbers holds up
// to four components, and text is filled for string parameters only.
TEST_F(OfxHostParams, TextValuesParseByTypeAndClampToLimits) {
  struct value_case {
    const char* name;
    const char* text;
    // Brace-initialising {2.5} zero-fills the other three slots, so the comparison also checks
    // that unused components are 0.
    std::array<double, 4> numbers;
    const char* stored_text;
  };
  const value_case cases[] = {
      {"Gain", "2.5", {2.5}, ""},
      {"Gain", "9", {4.0}, ""},  // Max 4
      {"Gain", "-1", {0.0}, ""},  // Min 0
      {"Offset", "-3", {-3}, ""},
      {"Offset", "-1000", {-255}, ""},
      {"Invert", "off", {0}, ""},
      {"Invert", "true", {1}, ""},
      {"Channels", "Red only", {1}, ""},
      {"Channels", "0", {0}, ""},
      {"Tint", "0.1,0.2, 0.3,0.4", {0.1, 0.2, 0.3, 0.4}, ""},
      {"Note", "h\xc3\xa9llo, w\xc3\xb6rld", {0}, "h\xc3\xa9llo, w\xc3\xb6rld"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    // All cases write to one instance in order, so each one overwrites the value left by the case
    // before it.
    inst->set_from_text(c.name, c.text);
    const param_value v = inst->get_value(c.name);
    EXPECT_EQ(v.numbers, c.numbers);
    EXPECT_EQ(v.text, c.stored_text);
  }

  struct bad_case {
    const char* name;
    const char* text;
  };
  // Refused inputs: a choice index past the two options, an unknown label, a fractional integer,
  // the wrong component count for Tint, empty or non-numeric text, parameters that hold no value
  // (button, page), and an unknown name.
  const bad_case refused[] = {
      {"Channels", "2"}, {"Channels", "Blue only"}, {"Offset", "1.5"}, {"Invert", "maybe"},
      {"Tint", "1,2"},   {"Tint", "1,2,3,4,5"},     {"Gain", "abc"},   {"Gain", ""},
      {"Bump", "1"},     {"Main", "1"},             {"NoSuchParam", "1"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    EXPECT_THROW(inst->set_from_text(c.name, c.text), error);
  }
  // The last accepted Channels value was "0", so a refused write that changed anything would show
  // here.
  EXPECT_EQ(inst->get_int("Channels"), 0) << "a refused value must leave the old one";
}

// Keys sit at 0 and 10. A double interpolates linearly: Gain at 7.5 is 1 + 2*0.75 = 2.5. The
// integer rounds its line, giving 1.5 -> 2 at t=5 and 2.25 -> 2 at t=7.5. Bools and strings hold
// the earlier key's value until the next key. Before the first key and after the last, the end
// value holds.
TEST_F(OfxHostParams, KeysInterpolateByKindAndHoldOutsideTheirRange) {
  inst->set_double("Gain", 1.0, 0.0);
  inst->set_double("Gain", 3.0, 10.0);
  inst->set_int("Offset", 0, 0.0);
  inst->set_int("Offset", 3, 10.0);
  inst->set_bool("Invert", true, 0.0);
  inst->set_bool("Invert", false, 10.0);
  inst->set_string("Note", "before", 0.0);
  inst->set_string("Note", "after", 10.0);
  EXPECT_EQ(inst->num_keys("Gain"), 2u);
  EXPECT_EQ(inst->key_times("Gain"), (std::vector<OfxTime>{0.0, 10.0}));

  struct at_time {
    double t, gain;
    int offset;
    bool invert;
    const char* note;
  };
  for (const auto& c : {at_time{-5, 1.0, 0, true, "before"}, at_time{0, 1.0, 0, true, "before"},
                        at_time{5, 2.0, 2, true, "before"}, at_time{7.5, 2.5, 2, true, "before"},
                        at_time{10, 3.0, 3, false, "after"}, at_time{99, 3.0, 3, false, "after"}}) {
    SCOPED_TRACE(c.t);
    EXPECT_DOUBLE_EQ(inst->get_double("Gain", c.t), c.gain);
    EXPECT_EQ(inst->get_int("Offset", c.t), c.offset);
    EXPECT_EQ(inst->get_bool("Invert", c.t), c.invert);
    EXPECT_EQ(inst->get_string("Note", c.t), c.note);
  }

  inst->set_current_time(5.0);
  EXPECT_DOUBLE_EQ(inst->get_double("Gain"), 2.0) << "without a time, keyed values follow the current time";
  // A NaN time is refused, and the key count below confirms nothing was added.
  EXPECT_THROW(inst->set_double("Gain", 1.0, std::nan("")), error);
  EXPECT_EQ(inst->num_keys("Gain"), 2u);
  // Deleting where no key exists throws. The deletes that follow hit the exact key times.
  EXPECT_THROW(inst->delete_key("Gain", 4.0), error);
  inst->delete_key("Gain", 0.0);
  inst->delete_key("Gain", 10.0);
  EXPECT_EQ(inst->num_keys("Gain"), 0u);
  // Removing every key leaves the last key's value, 3.0, not the declared default of 1.
  EXPECT_DOUBLE_EQ(inst->get_double("Gain"), 3.0) << "the last key's value stays";
}

// With keys 1 at t=0 and 3 at t=10, the slope is 0.2. At 2.5 the value is 1 + 0.2*2.5 = 1.5. Past
// the last key the value is held, so the derivative is 0. The integral over 0..10 is 2*10 = 20.
// Over -10..20 it adds the held stretches: 1*10 + 20 + 3*10.
TEST_F(OfxHostParams, SuiteCallsReadKeysDerivativesAndIntegrals) {
  inst->set_double("Gain", 1.0, 0.0);
  inst->set_double("Gain", 3.0, 10.0);
  OfxParamHandle gain = inst->param_handle("Gain");

  double v = 0;
  ASSERT_EQ(ps->paramGetValueAtTime(gain, 2.5, &v), kOfxStatOK);
  EXPECT_DOUBLE_EQ(v, 1.5);
  ASSERT_EQ(ps->paramGetDerivative(gain, 5.0, &v), kOfxStatOK);
  EXPECT_DOUBLE_EQ(v, 0.2);
  ASSERT_EQ(ps->paramGetDerivative(gain, 20.0, &v), kOfxStatOK);
  EXPECT_DOUBLE_EQ(v, 0.0);
  ASSERT_EQ(ps->paramGetIntegral(gain, 0.0, 10.0, &v), kOfxStatOK);
  EXPECT_DOUBLE_EQ(v, 20.0);
  ASSERT_EQ(ps->paramGetIntegral(gain, -10.0, 20.0, &v), kOfxStatOK);
  EXPECT_DOUBLE_EQ(v, 10.0 + 20.0 + 30.0);

  unsigned keys = 0;
  ASSERT_EQ(ps->paramGetNumKeys(gain, &keys), kOfxStatOK);
  EXPECT_EQ(keys, 2u);
  OfxTime t = -1;
  ASSERT_EQ(ps->paramGetKeyTime(gain, 1, &t), kOfxStatOK);
  EXPECT_EQ(t, 10.0);
  // Key indices are zero-based, so with two keys index 2 is out of range.
  EXPECT_EQ(ps->paramGetKeyTime(gain, 2, &t), kOfxStatErrBadIndex);

  struct index_case {
    double time;
    int direction;
    OfxStatus status;
    int index;
  };
  // Direction 0 needs a key exactly at the time. Directions 1 and -1 look strictly after or before
  // it, so 10 forward and 0 backward find nothing. On failure the index stays -1.
  for (const auto& c : {index_case{0, 0, kOfxStatOK, 0}, index_case{5, 0, kOfxStatFailed, -1},
                        index_case{5, 1, kOfxStatOK, 1}, index_case{5, -1, kOfxStatOK, 0},
                        index_case{10, 1, kOfxStatFailed, -1}, index_case{0, -1, kOfxStatFailed, -1}}) {
    SCOPED_TRACE(::testing::Message() << c.time << " dir " << c.direction);
    int index = -1;
    EXPECT_EQ(ps->paramGetKeyIndex(gain, c.time, c.direction, &index), c.status);
    EXPECT_EQ(index, c.index);
  }

  // A NaN key would break the key order; it is refused and nothing is added.
  EXPECT_EQ(ps->paramSetValueAtTime(gain, std::nan(""), 2.0), kOfxStatErrValue);
  EXPECT_EQ(inst->num_keys("Gain"), 2u);
  // Null output pointer, null handle, a value set on a button, and a derivative of an integer
  // parameter each get their own status.
  EXPECT_EQ(ps->paramGetValue(gain, nullptr), kOfxStatErrValue);
  EXPECT_EQ(ps->paramGetValue(nullptr, &v), kOfxStatErrBadHandle);
  EXPECT_EQ(ps->paramSetValue(inst->param_handle("Bump"), 1), kOfxStatErrUnsupported);
  EXPECT_EQ(ps->paramGetDerivative(inst->param_handle("Offset"), 0.0, &v), kOfxStatErrUnsupported);

  // Every kind through its variadic signature.
  ASSERT_EQ(ps->paramSetValue(inst->param_handle("Tint"), 0.25, 0.5, 0.75, 1.0), kOfxStatOK);
  double r, g, b, a;
  ASSERT_EQ(ps->paramGetValue(inst->param_handle("Tint"), &r, &g, &b, &a), kOfxStatOK);
  EXPECT_EQ((std::array<double, 4>{r, g, b, a}), (std::array<double, 4>{0.25, 0.5, 0.75, 1.0}));
  ASSERT_EQ(ps->paramSetValueAtTime(inst->param_handle("Offset"), 4.0, -7), kOfxStatOK);
  int i = 0;
  ASSERT_EQ(ps->paramGetValueAtTime(inst->param_handle("Offset"), 4.0, &i), kOfxStatOK);
  EXPECT_EQ(i, -7);
  ASSERT_EQ(ps->paramSetValue(inst->param_handle("Channels"), 1), kOfxStatOK);
  // A choice index past the last option is refused with ErrValue, and the value stays 1.
  EXPECT_EQ(ps->paramSetValue(inst->param_handle("Channels"), 2), kOfxStatErrValue);
  EXPECT_EQ(inst->get_choice("Channels"), 1);
  char* text = nullptr;
  ASSERT_EQ(ps->paramSetValue(inst->param_handle("Note"), "from the plug-in"), kOfxStatOK);
  ASSERT_EQ(ps->paramGetValue(inst->param_handle("Note"), &text), kOfxStatOK);
  EXPECT_STREQ(text, "from the plug-in");
  EXPECT_EQ(ps->paramSetValue(inst->param_handle("Note"), static_cast<const char*>(nullptr)), kOfxStatErrValue);

  // Keys copied with an offset, between parameters of the same type only.
  ASSERT_EQ(ps->paramCopy(inst->param_handle("Count"), inst->param_handle("Offset"), 100.0, nullptr), kOfxStatOK);
  EXPECT_EQ(inst->key_times("Count"), std::vector<OfxTime>{104.0});
  EXPECT_EQ(ps->paramCopy(inst->param_handle("Count"), gain, 0.0, nullptr), kOfxStatErrValue);

  // Each suite-side write is logged in order with its name and, for timed writes, its time. At
  // least the four successful sets above must appear.
  const auto writes = inst->plugin_writes();
  ASSERT_GE(writes.size(), 4u);
  EXPECT_EQ(writes[0].name, "Tint");
  EXPECT_FALSE(writes[0].time.has_value());
  EXPECT_EQ(writes[1].name, "Offset");
  EXPECT_EQ(writes[1].time, 4.0);
}

// Host-side sets come first, and the log is cleared, so only the press's own writes remain. The
// press increments Count and writes Note and Tint's components into Echo.
TEST_F(OfxHostParams, ButtonPressLetsThePluginEditOtherParameters) {
  const int notices = counter("TestFilterPluginEditNotices");
  inst->set_string("Note", "abc");
  inst->set_rgba("Tint", {0.5, 0.25, 1.0, 1.0});
  inst->clear_plugin_writes();

  EXPECT_EQ(inst->press_button("Bump"), kOfxStatOK);
  EXPECT_EQ(inst->get_int("Count"), 1);
  EXPECT_EQ(inst->get_string("Echo"), "abc|0.5,0.25,1,1");
  const auto writes = inst->plugin_writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].name, "Count");
  EXPECT_EQ(writes[0].value.numbers[0], 1.0);
  EXPECT_EQ(writes[1].name, "Echo");
  // counter reads an exported symbol of the plug-in and gives -1 when it is absent.
  EXPECT_EQ(counter("TestFilterPluginEditNotices"), notices + 1) << "the plug-in hears of its own edit once";

  // A second press reads the current Count, so it goes from 1 to 2.
  inst->press_button("Bump");
  EXPECT_EQ(inst->get_int("Count"), 2);
  EXPECT_THROW(inst->press_button("NoSuchButton"), error);
}

// new_instance returns an instance that is not yet created, so state set on it is present during
// create(). The plug-in echoes it into Echo with a "state:" prefix. Three megabytes ending in 'Z'
// show any truncation.
TEST_F(OfxHostParams, StringStateIsThereBeforeCreateInstance) {
  // As large as a real effect state, so nothing truncates long values.
  std::string state(3 * 1024 * 1024, 'A');
  state.back() = 'Z';
  auto fresh = p->new_instance();
  fresh->set_string("binaryStateParam", state);
  ASSERT_EQ(fresh->create(), kOfxStatOK);
  EXPECT_EQ(fresh->get_string("Echo"), "state:" + state);
  EXPECT_EQ(fresh->get_string("binaryStateParam"), state);
  EXPECT_NE(fresh->instance_data(), nullptr);

  scratch_dir dir;
  write_text_file_atomic(dir / "state.txt", state);
  EXPECT_EQ(read_text_file(dir / "state.txt"), state);
  // Overwriting the long file with a short text must leave only "short", with no tail of the old
  // contents.
  write_text_file_atomic(dir / "state.txt", "short");
  EXPECT_EQ(read_text_file(dir / "state.txt"), "short");
  EXPECT_THROW(read_text_file(dir / "missing.txt"), error);
  EXPECT_THROW(write_text_file_atomic(dir / "no" / "such" / "dir.txt", "x"), error);
  // Only state.txt remains: the writes leave no temporary file behind, and the failed write
  // targeted a folder that does not exist.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
}

// Gain's default is a one-dimensional double. Reading it as int, at index 1 or at -1, or writing
// index 1 of this fixed dimension is refused. The name is read-only, and a null string is refused.
TEST_F(OfxHostParams, PropertySuiteRefusesWrongTypesIndicesAndNames) {
  OfxPropertySetHandle set = nullptr;
  ASSERT_EQ(ps->paramGetPropertySet(inst->param_handle("Gain"), &set), kOfxStatOK);
  int i = 0;
  double d = 0;
  char* s = nullptr;
  EXPECT_EQ(props->propGetInt(set, kOfxParamPropDefault, 0, &i), kOfxStatErrValue);
  EXPECT_EQ(props->propGetDouble(set, kOfxParamPropDefault, 1, &d), kOfxStatErrBadIndex);
  EXPECT_EQ(props->propGetDouble(set, kOfxParamPropDefault, -1, &d), kOfxStatErrBadIndex);
  EXPECT_EQ(props->propGetDouble(set, "NoSuchProperty", 0, &d), kOfxStatErrUnknown);
  EXPECT_EQ(props->propGetDouble(nullptr, kOfxParamPropDefault, 0, &d), kOfxStatErrBadHandle);
  EXPECT_EQ(props->propSetDouble(set, kOfxParamPropDefault, 1, 2.0), kOfxStatErrBadIndex) << "fixed dimension";
  EXPECT_EQ(props->propSetString(set, kOfxPropName, 0, "renamed"), kOfxStatErrUnsupported);
  EXPECT_EQ(props->propSetString(set, kOfxPropLabel, 0, nullptr), kOfxStatErrValue);
  ASSERT_EQ(props->propGetString(set, kOfxPropType, 0, &s), kOfxStatOK);
  EXPECT_STREQ(s, kOfxTypeParameterInstance);

  // Variable dimensions grow by index and are replaced whole by the N form.
  ASSERT_EQ(props->propSetInt(set, "MyExtra", 2, 7), kOfxStatOK);
  int dims = 0;
  ASSERT_EQ(props->propGetDimension(set, "MyExtra", &dims), kOfxStatOK);
  EXPECT_EQ(dims, 3);
  const int two[] = {4, 5};
  ASSERT_EQ(props->propSetIntN(set, "MyExtra", 2, two), kOfxStatOK);
  ASSERT_EQ(props->propGetDimension(set, "MyExtra", &dims), kOfxStatOK);
  EXPECT_EQ(dims, 2);
  ASSERT_EQ(props->propSetString(set, kOfxPropLabel, 0, "Changed"), kOfxStatOK);
  // propReset returns the label to its described value, "Gain".
  ASSERT_EQ(props->propReset(set, kOfxPropLabel), kOfxStatOK);
  ASSERT_EQ(props->propGetString(set, kOfxPropLabel, 0, &s), kOfxStatOK);
  EXPECT_STREQ(s, "Gain");
}

}  // namespace
}  // namespace sorvane::ofxhost::testing
