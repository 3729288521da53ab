// Loading bundles, checking plug-in records, describing, and the host's own
// descriptor and suites as a plug-in fetches them.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/tools/ofxhost_fixture.h"

namespace sorvane::ofxhost::testing {
namespace {

using OfxHostLoading = host_test;

// The fixture has already loaded the bundle and described record 0, so every value checked here is
// one the describe step stored from the plug-in's declaration.
TEST_F(OfxHostLoading, DescribesTheFilterAsThePluginDeclaredIt) {
  EXPECT_EQ(b->plugin_count(), 2);
  EXPECT_EQ(p->identifier(), "org.sorvane.test.filter");
  EXPECT_EQ(p->version_major(), 1u);
  EXPECT_EQ(p->version_minor(), 2u);
  EXPECT_EQ(p->label(), "Test Filter");
  EXPECT_EQ(p->contexts(), (std::vector<std::string>{kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral}));
  EXPECT_EQ(p->render_thread_safety(), kOfxImageEffectRenderFullySafe);
  EXPECT_TRUE(p->host_frame_threading());
  EXPECT_EQ(p->supported_depths().size(), 3u);

  // Clips are checked by position, so the order clips() returns matters: Output at 0, Source at 1.
  const auto clips = p->clips();
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(clips[0].name, "Output");
  EXPECT_EQ(clips[1].name, "Source");
  EXPECT_EQ(clips[1].components, std::vector<std::string>{kOfxImageComponentRGBA});

  // One row per parameter, in the order params() returns them. default_text is the default written
  // as text, with vector components joined by commas, so Tint's four give "1,1,1,1". The page,
  // group and button rows have dimension 0 and no default.
  struct expected {
    const char* name;
    const char* type;
    int dimension;
    const char* default_text;
    bool secret;
  };
  const expected table[] = {
      {"Main", kOfxParamTypePage, 0, "", false},
      {"Advanced", kOfxParamTypeGroup, 0, "", false},
      {"Gain", kOfxParamTypeDouble, 1, "1", false},
      {"Offset", kOfxParamTypeInteger, 1, "0", false},
      {"Invert", kOfxParamTypeBoolean, 1, "true", false},
      {"Channels", kOfxParamTypeChoice, 1, "0", false},
      {"Tint", kOfxParamTypeRGBA, 4, "1,1,1,1", false},
      {"Note", kOfxParamTypeString, 1, "hello", false},
      {"binaryStateParam", kOfxParamTypeCustom, 1, "", true},
      {"Bump", kOfxParamTypePushButton, 0, "", false},
      {"Count", kOfxParamTypeInteger, 1, "0", false},
      {"Echo", kOfxParamTypeString, 1, "", false},
      {"LeakSource", kOfxParamTypeBoolean, 1, "false", true},
  };
  const auto params = p->params();
  // ASSERT rather than EXPECT, because the loop indexes both arrays up to params.size() and a
  // shorter table would be read out of range.
  ASSERT_EQ(params.size(), std::size(table));
  for (std::size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(table[i].name);
    EXPECT_EQ(params[i].name, table[i].name);
    EXPECT_EQ(params[i].type, table[i].type);
    EXPECT_EQ(params[i].dimension, table[i].dimension);
    EXPECT_EQ(params[i].default_text, table[i].default_text);
    EXPECT_EQ(params[i].secret, table[i].secret);
  }
  // Index 5 is Channels in the table. Its options keep their order, so choice 1 means "Red only",
  // which set_from_text in the params tests relies on.
  EXPECT_EQ(params[5].options, (std::vector<std::string>{"All", "Red only"}));
}

// The bundle has two records. Record 1 names another API and is rejected with that name in its
// reason, and index 2 is past the end. get_plugin throws for both, while the accepted record 0 has
// an empty rejection.
TEST_F(OfxHostLoading, RefusesARecordWithAForeignApi) {
  EXPECT_NE(b->rejection(1).find("OfxSomeOtherAPI"), std::string::npos) << b->rejection(1);
  EXPECT_THROW(b->get_plugin(1), error);
  EXPECT_THROW(b->get_plugin(2), error);
  EXPECT_EQ(b->rejection(0), "");
}

// Each case fails at a different step of load_bundle: the suffix check, the folder check, the
// binary lookup and the dynamic load. Only the listed phrase must appear in the error text.
TEST(OfxHostBundle, ReportsUnusableBundlesClearly) {
  scratch_dir dir;
  const auto no_binary = dir / "empty.ofx.bundle";
  // The platform folder exists but is empty, so this case passes the folder check and fails on the
  // missing binary.
  std::filesystem::create_directories(no_binary / "Contents" / "Linux-x86-64");
  const auto not_elf = dir / "junk.ofx.bundle";
  std::filesystem::create_directories(not_elf / "Contents" / "Linux-x86-64");
  // The temporary stream writes and closes at the end of the statement, leaving plain text where a
  // shared object is expected.
  std::ofstream(not_elf / "Contents" / "Linux-x86-64" / "junk.ofx") << "not a shared object";

  struct bad_case {
    std::filesystem::path path;
    const char* says;
  };
  const bad_case cases[] = {
      {dir.path(), "must end in .ofx.bundle"},
      {dir / "missing.ofx.bundle", "no bundle folder"},
      {no_binary, "has no binary"},
      {not_elf, "cannot load"},
  };
  host h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    try {
      h.load_bundle(c.path);
      ADD_FAILURE() << "loaded";
    } catch (const error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// A fresh host per case keeps one disabled suite from carrying over into the next. The bundle
// still loads every time. Only the plug-in's load action reports a missing host feature, and it
// does so just for the property, parameter and image effect suites.
TEST(OfxHostBundle, AMissingRequiredSuiteFailsTheLoadActionOnly) {
  struct suite_case {
    const char* suite;
    bool loads;
  };
  const suite_case cases[] = {
      {kOfxPropertySuite, false}, {kOfxParameterSuite, false}, {kOfxImageEffectSuite, false},
      {kOfxMemorySuite, true},    {kOfxMultiThreadSuite, true}, {kOfxInteractSuite, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suite);
    host h;
    h.disable_suite(c.suite);
    EXPECT_EQ(h.fetch_suite(c.suite, 1), nullptr);
    auto plug = h.load_bundle(test_bundle())->get_plugin(0);
    EXPECT_EQ(plug->load(), c.loads ? kOfxStatOK : kOfxStatErrMissingHostFeature);
    if (c.loads) {
      EXPECT_EQ(plug->describe(), kOfxStatOK);
    } else {
      try {
        // load_and_describe turns the failed load into an error exception that keeps the status,
        // which is then compared.
        plug->load_and_describe();
        ADD_FAILURE() << "described";
      } catch (const error& e) {
        EXPECT_EQ(e.status(), kOfxStatErrMissingHostFeature);
      }
    }
  }
}

// Suites are fetched through the C host record, as a plug-in does. Each standard name yields a
// non-null suite at version 1, the same pointer again on a repeat fetch, and null at version 2.
TEST(OfxHostDescriptor, OffersEveryStandardSuiteAtVersionOneOnly) {
  host h;
  for (const char* name : {kOfxPropertySuite, kOfxParameterSuite, kOfxImageEffectSuite, kOfxMemorySuite,
                           kOfxMultiThreadSuite, kOfxMessageSuite, kOfxInteractSuite}) {
    SCOPED_TRACE(name);
    const void* suite = h.record()->fetchSuite(h.record()->host, name, 1);
    EXPECT_NE(suite, nullptr);
    EXPECT_EQ(h.record()->fetchSuite(h.record()->host, name, 1), suite);
    EXPECT_EQ(h.record()->fetchSuite(h.record()->host, name, 2), nullptr);
  }
  // An unregistered name, a null name and a null host handle all yield null.
  EXPECT_EQ(h.record()->fetchSuite(h.record()->host, "OfxParamSuite", 1), nullptr);
  EXPECT_EQ(h.record()->fetchSuite(h.record()->host, nullptr, 1), nullptr);
  EXPECT_EQ(h.record()->fetchSuite(nullptr, kOfxPropertySuite, 1), nullptr);
}

// The host's own property set lists its depths in the order byte, short, float, and it has three
// contexts.
TEST(OfxHostDescriptor, IsReadOnlyAndDeclaresDepthsAndContexts) {
  host h;
  const auto* ps = static_cast<const OfxPropertySuiteV1*>(h.fetch_suite(kOfxPropertySuite, 1));
  OfxPropertySetHandle set = h.record()->host;
  char* values[3] = {};
  ASSERT_EQ(ps->propGetStringN(set, kOfxImageEffectPropSupportedPixelDepths, 3, values), kOfxStatOK);
  EXPECT_STREQ(values[0], kOfxBitDepthByte);
  EXPECT_STREQ(values[1], kOfxBitDepthShort);
  EXPECT_STREQ(values[2], kOfxBitDepthFloat);
  char* type = nullptr;
  ASSERT_EQ(ps->propGetString(set, kOfxPropType, 0, &type), kOfxStatOK);
  EXPECT_STREQ(type, kOfxTypeImageEffectHost);
  int dims = 0;
  ASSERT_EQ(ps->propGetDimension(set, kOfxImageEffectPropSupportedContexts, &dims), kOfxStatOK);
  EXPECT_EQ(dims, 3);
  // A known property refuses writes with ErrUnsupported, and the name read at the end shows it
  // kept its value.
  EXPECT_EQ(ps->propSetString(set, kOfxPropName, 0, "someone else"), kOfxStatErrUnsupported);
  // On this set an unknown name is refused, whereas a parameter's property set creates one on
  // write (see MyExtra in the params tests).
  EXPECT_EQ(ps->propSetInt(set, "MadeUpProperty", 0, 1), kOfxStatErrUnknown);
  char* name = nullptr;
  ASSERT_EQ(ps->propGetString(set, kOfxPropName, 0, &name), kOfxStatOK);
  EXPECT_STREQ(name, "org.sorvane.ofxhost");
}

}  // namespace
}  // namespace sorvane::ofxhost::testing
