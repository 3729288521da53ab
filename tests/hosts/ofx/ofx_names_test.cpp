// The OpenFX names of our declarations are the standard's strings. Each
// macro kOfxSomething spells "OfxSomething", except the few whose standard
// string differs from its constant's name, which are listed here with the
// standard's string.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Reads a header under platform/ofx in the source tree and maps each kOfx macro defined as a
// string literal to that literal. If the file cannot be opened, the map comes back empty, and the
// size check in the test catches that for the first header.
std::map<std::string, std::string> declared_strings(const std::string& file) {
  std::ifstream in(std::string(SORVANE_SOURCE_DIR) + "/platform/ofx/" + file);
  std::stringstream text;
  text << in.rdbuf();
  std::map<std::string, std::string> names;
  const std::string all = text.str();
  // The pattern needs the quoted string on the same line as the name and no quote inside it, so
  // `#define kOfxFoo "OfxFoo"` yields the pair kOfxFoo and OfxFoo.
  const std::regex define(R"re(#define\s+(kOfx\w+)\s+"([^"]*)")re");
  for (auto it = std::sregex_iterator(all.begin(), all.end(), define); it != std::sregex_iterator(); ++it)
    names[(*it)[1]] = (*it)[2];
  return names;
}

TEST(ofx_names, AreTheStandardsStrings) {
  const std::map<std::string, std::string> spelled_otherwise = {
      {"kOfxImageEffectPluginApi", "OfxImageEffectPluginAPI"},
      {"kOfxImageEffectOutputClipName", "Output"},
      {"kOfxImageEffectSimpleSourceClipName", "Source"},
      {"kOfxImageEffectPropSupportsMultipleClipDepths", "OfxImageEffectPropMultipleClipDepths"},
      {"kOfxImageEffectPropProjectPixelAspectRatio", "OfxImageEffectPropPixelAspectRatio"},
      {"kOfxImagePreMultiplied", "OfxImageAlphaPremultiplied"},
      {"kOfxImageUnPreMultiplied", "OfxImageAlphaUnPremultiplied"},
      {"kOfxImageFieldNone", "OfxFieldNone"},
  };
  auto names = declared_strings("ofx_names.h");
  // The floor of 150 names stops a wrong path or a pattern that matches nothing from passing the
  // loop below with nothing checked.
  ASSERT_GT(names.size(), 150u);
  // The suites header's names are merged in; a name declared in both keeps the suites header's
  // string.
  for (const auto& [name, value] : declared_strings("ofx_suites.h")) names[name] = value;
  for (const auto& [name, value] : names) {
    const auto other = spelled_otherwise.find(name);
    // Without an exception, the expected string is the name less its leading "k": kOfxFoo must
    // spell "OfxFoo".
    EXPECT_EQ(value, other != spelled_otherwise.end() ? other->second : name.substr(1)) << name;
  }
  // Each exception must itself be declared, so a stale entry in the list fails instead of staying
  // unused.
  for (const auto& [name, value] : spelled_otherwise) EXPECT_EQ(names.count(name), 1u) << name << " is not declared";
}

}  // namespace
