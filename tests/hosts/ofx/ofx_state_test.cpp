// Instances and their state: the whole component state travels as Base64 in
// "binaryStateParam"; the host's values win over stored ones; text that does
// not decode leaves a new instance at its defaults.
#include <sodium.h>

#include <optional>
#include <vector>

#include "tests/hosts/ofx/ofx_env.h"

namespace sorvane::ofx_testing {
namespace {

constexpr std::size_t state_bytes = 4325877;  // six parameters and the theme

std::vector<unsigned char> decode(const std::string& text) {
  std::vector<unsigned char> bytes(text.size());
  std::size_t n = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &n, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return {};
  bytes.resize(n);
  return bytes;
}

class ofx_state_test : public ofx_test {
 protected:
  std::shared_ptr<image> source = colour_chart(4, 3, pixel_depth::f32);
  const std::vector<std::pair<std::string, double>> graded{{"Angle", 60.0}, {"Strength", 80.0}, {"Hue", 130.0}};

  std::unique_ptr<instance> with_state(const std::string& text,
                                       const std::vector<std::pair<std::string, double>>& values) {
    auto inst = p->new_instance();
    set_values(*inst, values);
    inst->set_string("binaryStateParam", text);
    EXPECT_EQ(inst->create(), kOfxStatOK);
    return inst;
  }
};

TEST_F(ofx_state_test, OpenGuiPressWritesTheWholeStateAsBase64Once) {
  auto inst = make_instance(graded);
  EXPECT_EQ(inst->get_string("binaryStateParam"), "");
  const std::string text = written_state(*inst, source);
  EXPECT_EQ(text.size(), sodium_base64_encoded_len(state_bytes, sodium_base64_VARIANT_ORIGINAL) - 1);
  EXPECT_EQ(text.size(), 5767836u);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos);
  EXPECT_EQ(decode(text).size(), state_bytes);

  // The press is taken by one render; the next writes nothing.
  inst->clear_plugin_writes();
  image out(source->bounds(), pixel_depth::f32);
  EXPECT_EQ(inst->render(out), kOfxStatOK);
  EXPECT_TRUE(inst->plugin_writes().empty());
  // Changes of other parameters or clips flag nothing.
  EXPECT_EQ(inst->instance_changed("Angle"), kOfxStatOK);
  EXPECT_EQ(inst->instance_changed("Source", kOfxChangeUserEdited, {}, true), kOfxStatOK);
  EXPECT_EQ(inst->render(out), kOfxStatOK);
  EXPECT_TRUE(inst->plugin_writes().empty());
}

// The press is taken by the render that fetched its images, and that render
// writes the state back even when the editor cannot run over the frame or the
// frame itself cannot be rendered.
TEST_F(ofx_state_test, AnOpenGuiPressAlwaysWritesTheStateBack) {
  struct press_case {
    const char* what;
    const char* failing;  // suite function the host fails during the render
    std::optional<OfxRectI> window;
    OfxStatus status;
  };
  const press_case table[] = {
      {"no display", nullptr, {}, kOfxStatOK},
      {"empty render window", nullptr, OfxRectI{2, 2, 2, 3}, kOfxStatFailed},
      {"source bounds unreadable", "propGetIntN", {}, kOfxStatFailed},
      {"source depth unreadable", "propGetString", {}, kOfxStatErrImageFormat},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    auto inst = make_instance(graded);
    inst->set_input("Source", source);
    ASSERT_EQ(inst->press_button("Open GUI"), kOfxStatOK);
    if (c.failing) h.fail_call(c.failing, kOfxStatErrUnknown);
    image out(source->bounds(), pixel_depth::f32);
    render_args args;
    args.window = c.window;
    const OfxStatus status = inst->render(out, args);
    h.clear_faults();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(decode(inst->get_string("binaryStateParam")).size(), state_bytes);
  }
}

TEST_F(ofx_state_test, StoredStateComesBackAndHostValuesWin) {
  const std::string stored = written_state(*make_instance(graded), source);
  const std::string defaults = written_state(*make_instance(), source);
  ASSERT_NE(stored, defaults);
  // The same host values: the very same state.
  EXPECT_EQ(written_state(*with_state(stored, graded), source), stored);
  // Host values at their defaults replace the stored ones.
  EXPECT_EQ(written_state(*with_state(stored, {}), source), defaults);
}

TEST_F(ofx_state_test, TextThatDoesNotDecodeLeavesTheDefaults) {
  const std::string defaults = written_state(*make_instance(), source);
  const std::string good = written_state(*make_instance(graded), source);
  const std::string with_break = good.substr(0, 76) + "\n" + good.substr(76);
  std::string bad_char = good;
  bad_char[1000] = '*';
  const std::string cases[] = {
      "",                                   // empty
      "QQ",                                 // shorter than one group
      "QUJD",                               // decodes to 3 bytes: no state
      "not base64 at all!",                 // outside the alphabet
      with_break,                           // line break
      bad_char,                             // one bad character deep inside
      good.substr(0, good.size() - 1),      // not a multiple of 4
      good.substr(0, 400),                  // records only, no theme
      "QUJDRA==",                           // padded, still no state
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 24) + " (" + std::to_string(text.size()) + " chars)");
    auto inst = with_state(text, {});
    EXPECT_EQ(written_state(*inst, source), defaults);
  }
}

}  // namespace
}  // namespace sorvane::ofx_testing
