// The bundle as a host finds it: exports, plug-in record, actions it answers,
// what it describes, and how it meets a host without the suites it needs.
#include <gmock/gmock.h>

#include <cstring>

#include "tests/hosts/ofx/ofx_env.h"

namespace sorvane::ofx_testing {
namespace {

using ::testing::ElementsAre;

OfxPlugin* record(bundle& b, int index) {
  auto get = reinterpret_cast<OfxPlugin* (*)(int)>(b.symbol("OfxGetPlugin"));
  return get ? get(index) : nullptr;
}

TEST_F(ofx_test, ExportsOneImageEffectWithItsIdentity) {
  EXPECT_EQ(b->plugin_count(), 1);
  EXPECT_EQ(p->identifier(), "com.orvanta.sorvaneofx");
  EXPECT_EQ(p->version_major(), 1u);
  EXPECT_EQ(p->version_minor(), 3u);
  OfxPlugin* first = record(*b, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(record(*b, 0), first);
  EXPECT_STREQ(first->pluginApi, kOfxImageEffectPluginApi);
  EXPECT_EQ(first->apiVersion, 1);
  EXPECT_EQ(record(*b, 1), nullptr);
  EXPECT_EQ(record(*b, -1), nullptr);

  EXPECT_NE(b->symbol("create_ccomponent"), nullptr);
  auto window = reinterpret_cast<void* (*)()>(b->symbol("_Z23GetHostMainWindowHandlev"));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window(), nullptr);
  // The suite record holds what the host handed out at load, in its order.
  auto* suites = static_cast<const void* const*>(b->symbol("gHostSuites"));
  ASSERT_NE(suites, nullptr);
  EXPECT_EQ(suites[0], h.fetch_suite(kOfxImageEffectSuite, 1));
  EXPECT_EQ(suites[1], h.fetch_suite(kOfxPropertySuite, 1));
  EXPECT_EQ(suites[2], h.fetch_suite(kOfxInteractSuite, 1));
  EXPECT_EQ(suites[3], h.fetch_suite(kOfxParameterSuite, 1));
  EXPECT_EQ(suites[4], h.fetch_suite(kOfxMemorySuite, 1));
  EXPECT_EQ(suites[5], h.fetch_suite(kOfxMultiThreadSuite, 1));
  EXPECT_EQ(suites[6], h.fetch_suite(kOfxMessageSuite, 1));
}

TEST_F(ofx_test, ActionsItDoesNotHandleGetTheDefaultReply) {
  OfxPlugin* plugin = record(*b, 0);
  ASSERT_NE(plugin, nullptr);
  for (const char* action :
       {kOfxActionUnload, kOfxActionPurgeCaches, kOfxActionSyncPrivateData, kOfxActionBeginInstanceChanged,
        kOfxActionEndInstanceChanged, kOfxActionBeginInstanceEdit, kOfxImageEffectActionGetRegionOfDefinition,
        kOfxImageEffectActionGetRegionsOfInterest, kOfxImageEffectActionGetClipPreferences,
        kOfxImageEffectActionIsIdentity, kOfxImageEffectActionBeginSequenceRender, "ofxactionload",
        "OFXIMAGEEFFECTACTIONRENDER", "OfxActionDescribe ", ""}) {
    SCOPED_TRACE(action);
    EXPECT_EQ(plugin->mainEntry(action, nullptr, nullptr, nullptr), kOfxStatReplyDefault);
  }
}

TEST_F(ofx_test, DescribesAnRgbaFilterAtEveryDepth) {
  EXPECT_EQ(p->label(), "Sorvane");
  EXPECT_THAT(p->descriptor_strings(kOfxImageEffectPluginPropGrouping), ElementsAre("Orvanta"));
  EXPECT_THAT(p->contexts(), ElementsAre(kOfxImageEffectContextFilter));
  EXPECT_THAT(p->descriptor_strings(kOfxImageEffectPropSupportedPixelDepths),
              ElementsAre(kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat));
  EXPECT_THAT(p->descriptor_ints(kOfxImageEffectPropSupportsMultipleClipDepths), ElementsAre(0));
  const auto clips = p->clips();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].name, "Output");
  EXPECT_EQ(clips[1].name, "Source");
  for (const auto& c : clips) EXPECT_THAT(c.components, ElementsAre(kOfxImageComponentRGBA)) << c.name;
}

// Described once or many times, the host sees the same parameters: the
// button, the component's in its order, the hidden state last.
TEST_F(ofx_test, DescribesTheParametersOnceHoweverOftenAsked) {
  struct expected_param {
    const char* name;
    const char* type;
    const char* default_text;
    bool secret;
    bool persistent;
  };
  const expected_param table[] = {
      {"Open GUI", kOfxParamTypePushButton, "", false, true},
      {"Global Bypass", kOfxParamTypeBoolean, "false", true, true},
      {"Angle", kOfxParamTypeDouble, "0", false, true},
      {"Strength", kOfxParamTypeDouble, "0", false, true},
      {"Hue", kOfxParamTypeDouble, "100", false, true},
      {"Chroma", kOfxParamTypeDouble, "100", false, true},
      {"Luminance", kOfxParamTypeDouble, "100", false, true},
      {"binaryStateParam", kOfxParamTypeCustom, "", true, true},
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      ASSERT_EQ(p->describe(), kOfxStatOK);
    }
    const auto params = p->params();
    ASSERT_EQ(params.size(), std::size(table));
    for (std::size_t i = 0; i < params.size(); ++i) {
      SCOPED_TRACE(table[i].name);
      EXPECT_EQ(params[i].name, table[i].name);
      EXPECT_EQ(params[i].label, table[i].name);
      EXPECT_EQ(params[i].type, table[i].type);
      if (params[i].dimension > 0) {
        EXPECT_EQ(params[i].default_text, table[i].default_text);
      }
      EXPECT_EQ(params[i].secret, table[i].secret);
      EXPECT_EQ(params[i].persistent, table[i].persistent);
    }
  }
  // Ranges reach the host as hard and slider limits alike: values beyond
  // them are clamped by the host.
  auto inst = make_instance({{"Angle", 400.0}, {"Hue", -5.0}, {"Strength", 55.5}});
  EXPECT_EQ(inst->get_double("Angle"), 360.0);
  EXPECT_EQ(inst->get_double("Hue"), 0.0);
  EXPECT_EQ(inst->get_double("Strength"), 55.5);
}

// A host may refuse definitions, or lack a parameter type and stop defining
// at the first it cannot make. What the effect can do without (the editor
// button, the saved state) is skipped; its clips and grading parameters are
// needed, so without one of them the context is refused.
TEST(ofx_limited_host, SkipsRefusedDefinitionsUnlessTheEffectNeedsThem) {
  const std::vector<std::string> all = {"Open GUI",   "Global Bypass", "Angle",    "Strength",
                                        "Hue",        "Chroma",        "Luminance", "binaryStateParam"};
  auto without = [&](const std::string& name) {
    auto names = all;
    std::erase(names, name);
    return names;
  };
  struct limited_case {
    const char* what;
    std::vector<std::string> missing_types, refused;
    OfxStatus status;
    std::vector<std::string> made;
  };
  const limited_case table[] = {
      {"no custom parameters", {kOfxParamTypeCustom}, {}, kOfxStatOK, without("binaryStateParam")},
      {"state refused", {}, {"binaryStateParam"}, kOfxStatOK, without("binaryStateParam")},
      {"button refused", {}, {"Open GUI"}, kOfxStatOK, without("Open GUI")},
      {"no push buttons", {kOfxParamTypePushButton}, {}, kOfxStatErrMissingHostFeature, {}},
      {"a grading parameter refused", {}, {"Strength"}, kOfxStatErrMissingHostFeature, {}},
      {"no booleans", {kOfxParamTypeBoolean}, {}, kOfxStatErrMissingHostFeature, {}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.what);
    host_options options;
    options.missing_param_types = c.missing_types;
    options.refused_params = c.refused;
    host h(options);
    auto plug = h.load_bundle(ofx_bundle())->get_plugin(0);
    ASSERT_EQ(plug->describe(), c.status);
    if (c.status != kOfxStatOK) continue;
    std::vector<std::string> names;
    for (const auto& prm : plug->params()) names.push_back(prm.name);
    EXPECT_EQ(names, c.made);
    // The instance works with what was made.
    auto inst = plug->create_instance();
    inst->set_input("Source", colour_chart(4, 3, pixel_depth::f32));
    image out(OfxRectI{0, 0, 4, 3}, pixel_depth::f32);
    EXPECT_EQ(inst->render(out), kOfxStatOK);
  }
}

// Load refuses a host that lacks a suite the adapter calls; the suites it
// only stores do not matter. A host that goes on anyway gets a refusal, not
// a crash.
TEST(ofx_load, NeedsTheEffectPropertyAndParameterSuitesOnly) {
  struct load_case {
    const char* missing;
    OfxStatus load;
  };
  const load_case table[] = {
      {kOfxImageEffectSuite, kOfxStatErrMissingHostFeature}, {kOfxPropertySuite, kOfxStatErrMissingHostFeature},
      {kOfxParameterSuite, kOfxStatErrMissingHostFeature},   {kOfxInteractSuite, kOfxStatOK},
      {kOfxMemorySuite, kOfxStatOK},                         {kOfxMultiThreadSuite, kOfxStatOK},
      {kOfxMessageSuite, kOfxStatOK},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.missing);
    host h;
    h.disable_suite(c.missing);
    auto b = h.load_bundle(ofx_bundle());
    auto plug = b->get_plugin(0);
    EXPECT_EQ(plug->load(), c.load);
    if (c.load != kOfxStatOK) {
      auto get = reinterpret_cast<OfxPlugin* (*)(int)>(b->symbol("OfxGetPlugin"));
      EXPECT_EQ(get(0)->mainEntry(kOfxActionDescribe, nullptr, nullptr, nullptr), kOfxStatErrMissingHostFeature);
    } else {
      EXPECT_EQ(plug->describe(), kOfxStatOK);
    }
  }
}

}  // namespace
}  // namespace sorvane::ofx_testing
