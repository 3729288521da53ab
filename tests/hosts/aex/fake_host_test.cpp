// The fake After Effects / Premiere Pro host, driven through the dummy effect:
// enough to trust its plumbing and its books before an adapter relies on them.
#include "tests/hosts/aex/fake_host.h"
#include "tests/hosts/aex/fake_host_dummy_effect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

namespace aex_test {

// Lets gtest print a host_app by name in parameterised test output and failure messages.
void PrintTo(host_app app, std::ostream* out) {
  *out << (app == host_app::after_effects ? "After Effects" : "Premiere Pro");
}

namespace {

// Major 1 sits at bit 19 (0x80000) and minor 3 at bit 15 (0x18000), which sum to 0x00098000.
static_assert(PF_VersionWord(1, 3, 0, 0, 0) == 0x00098000);
// A major of 12 is split: 12 >> 3 = 1 goes to bit 26 and 12 & 7 = 4 goes to bit 19.
static_assert(PF_VersionWord(12, 0, 0, 0, 0) == ((1u << 26) | (4u << 19)));
static_assert(PF_APPL_ID_AFTER_EFFECTS == 0x46585443 && PF_APPL_ID_PREMIERE_PRO == 0x50724D72);
// These are four channels of 1, 2 and 4 bytes, with no padding, as the pixel loops'
// reinterpret_casts need.
static_assert(sizeof(PF_Pixel8) == 4 && sizeof(PF_Pixel16) == 8 && sizeof(PF_PixelFloat) == 16);
static_assert(sizeof(PF_OutData{}.return_msg) == 256 && sizeof(PF_ParamDef{}.name) == 32);

using dummy::fault;

// Joins the misuse lines, one per line, so a failed emptiness check prints every broken rule.
std::string all(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// The dummy's sequence data is 8 bytes, a tag and then a count. The count is copied from bytes 4
// to 7 in host byte order, and any other length gives 0 rather than reading past the end.
A_u_long resetups_in(const std::vector<std::uint8_t>& bytes) {
  A_u_long count = 0;
  if (bytes.size() == 8) std::memcpy(&count, bytes.data() + 4, 4);
  return count;
}

class FakeHostTest : public ::testing::Test {
 protected:
  // The dummy's fault and observations are global, so they are reset before each test and the
  // fault again after it. Otherwise one case's fault would leak into the next test.
  void SetUp() override {
    dummy::set_fault(fault::none);
    dummy::observed() = {};
  }
  void TearDown() override { dummy::set_fault(fault::none); }
};

class FakeHostLifecycle : public FakeHostTest, public ::testing::WithParamInterface<host_app> {};

TEST_P(FakeHostLifecycle, RunsEveryCommandAndGetsEverythingBack) {
  const bool ae = GetParam() == host_app::after_effects;
  fake_host host(dummy::entry, GetParam());

  ASSERT_EQ(host.about(), PF_Err_NONE);
  EXPECT_STREQ(host.last_out().return_msg, "Dummy effect");
  ASSERT_EQ(host.global_setup(), PF_Err_NONE);
  EXPECT_EQ(host.last_out().my_version, 0x00098000u);
  // Only the After Effects run holds a world after global setup, and this world must survive the
  // dialog.
  EXPECT_EQ(host.live_worlds(), ae ? 1 : 0);

  ASSERT_EQ(host.params_setup(), PF_Err_NONE);
  ASSERT_EQ(host.param_count(), 3u);
  EXPECT_EQ(host.param_name(0), "Input");
  EXPECT_EQ(host.param_name(dummy::gain_index), "Gain");
  EXPECT_EQ(host.param_def(dummy::gain_index).u.fs_d.dephault, 50.0f);
  EXPECT_STREQ(host.param_def(dummy::invert_index).u.bd.label, "On");  // the host's copy outlives the effect's
  EXPECT_EQ(host.options_button_name(), ae ? "Open GUI" : "");
  // The count of UI events the dummy registers during parameter setup.
  EXPECT_EQ(host.registered_ui_events(), 7);

  auto [id, err] = host.create_instance();
  ASSERT_EQ(err, PF_Err_NONE);
  const auto fresh = host.sequence_bytes(id);
  ASSERT_EQ(fresh.size(), 8u);
  EXPECT_EQ(std::memcmp(fresh.data(), "dmy1", 4), 0);

  // Changing the checkbox makes the dummy rewrite Gain. The host must log that as a single
  // parameter change at gain_index.
  ASSERT_EQ(host.user_changed_param(id, dummy::invert_index), PF_Err_NONE);
  EXPECT_EQ(host.param(id, dummy::gain_index).u.fs_d.value, dummy::rewritten_gain);
  ASSERT_EQ(host.param_changes().size(), 1u);
  EXPECT_EQ(host.param_changes()[0].index, dummy::gain_index);
  const auto writes = host.stream_writes();
  const auto flags = host.stream_flag_writes();
  if (ae) {
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].index, dummy::gain_index);
    EXPECT_EQ(writes[0].value.one_d, dummy::rewritten_gain);
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0].index, dummy::invert_index);
    EXPECT_EQ(flags[0].flag, AEGP_DynStreamFlag_HIDDEN);
    EXPECT_TRUE(flags[0].set);
    EXPECT_FALSE(flags[0].undoable);
  } else {
    EXPECT_TRUE(writes.empty());  // Premiere Pro hands out no AEGP effect
    EXPECT_TRUE(flags.empty());
  }

  ASSERT_EQ(host.update_params_ui(id), PF_Err_NONE);
  EXPECT_TRUE(host.last_out().out_flags & PF_OutFlag_REFRESH_UI);
  ASSERT_EQ(host.param_ui_updates().size(), 1u);
  EXPECT_EQ(host.param_ui_updates()[0].ui_flags & PF_PUI_INVISIBLE, PF_PUI_INVISIBLE);
  EXPECT_EQ(host.param(id, dummy::gain_index).ui_flags & PF_PUI_INVISIBLE, PF_PUI_INVISIBLE);

  fake_world input(6, 4, world_depth::bits8);
  host.set_input(id, input);
  // In After Effects, the dummy sends its dialog colours through one float view transform. Each
  // channel is checked against host.to_view, and alpha is checked to be untouched.
  ASSERT_EQ(host.do_dialog(id), PF_Err_NONE);
  if (ae) {
    ASSERT_EQ(host.color_transforms().size(), 1u);
    EXPECT_EQ(host.color_transforms()[0].depth, world_depth::bits32);
    EXPECT_TRUE(dummy::observed().view_has_xform);
    ASSERT_EQ(dummy::observed().viewed.size(), dummy::dialog_colours.size());
    for (std::size_t i = 0; i < dummy::dialog_colours.size(); ++i) {
      const PF_PixelFloat& in = dummy::dialog_colours[i];
      const PF_PixelFloat& out = dummy::observed().viewed[i];
      EXPECT_EQ(out.alpha, in.alpha);
      EXPECT_EQ(out.red, host.to_view(in.red));
      EXPECT_EQ(out.green, host.to_view(in.green));
      EXPECT_EQ(out.blue, host.to_view(in.blue));
    }
  } else {
    EXPECT_TRUE(host.color_transforms().empty());
  }
  EXPECT_EQ(host.live_worlds(), ae ? 1 : 0);  // dialog worlds gone, the global one stays

  ASSERT_EQ(host.sequence_setdown(id), PF_Err_NONE);
  EXPECT_FALSE(host.has_sequence_data(id));
  ASSERT_EQ(host.global_setdown(), PF_Err_NONE);

  EXPECT_EQ(host.outstanding_suites(), 0);
  EXPECT_EQ(host.live_handles(), 0);
  EXPECT_EQ(host.live_worlds(), 0);
  EXPECT_EQ(host.live_aegp_objects(), 0);
  EXPECT_EQ(host.live_render_options(), 0);
  EXPECT_EQ(host.outstanding_checkouts(), 0);
  EXPECT_TRUE(host.misuse().empty()) << all(host.misuse());
  const auto history = host.commands();
  // Nine commands: about, global setup, params setup, instance creation, the parameter change, UI
  // update, dialog, sequence setdown and global setdown.
  EXPECT_EQ(history.size(), 9u);
  EXPECT_TRUE(std::all_of(history.begin(), history.end(), [](const auto& c) { return c.result == PF_Err_NONE; }));
}

INSTANTIATE_TEST_SUITE_P(Hosts, FakeHostLifecycle,
                         ::testing::Values(host_app::after_effects, host_app::premiere_pro),
                         [](const auto& info) {
                           return info.param == host_app::after_effects ? "AfterEffects" : "PremierePro";
                         });

// Pixels travel through padded rows, at both depths, spread over threads; a
// shallow input under a deep output reaches the effect converted to 16 bits.
TEST_F(FakeHostTest, RendersPaddedWorldsAtBothDepthsAcrossThreads) {
  struct render_case {
    world_depth in_depth, out_depth;
    A_long width, height, padding;
    int threads;
  };
  const render_case cases[] = {
      {world_depth::bits8, world_depth::bits8, 7, 5, 20, 4},
      {world_depth::bits16, world_depth::bits16, 3, 9, 4, 3},
      {world_depth::bits8, world_depth::bits16, 5, 4, 12, 2},
      {world_depth::bits16, world_depth::bits8, 4, 3, 8, 8},  // more threads than rows
      {world_depth::bits8, world_depth::bits8, 1, 1, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " padding " << c.padding);
    fake_host host(dummy::entry);
    host.config().iterate_threads = c.threads;
    ASSERT_EQ(host.params_setup(), PF_Err_NONE);
    const instance_id id = host.create_instance().id;
    fake_world input(c.width, c.height, c.in_depth, c.padding);
    fake_world output(c.width, c.height, c.out_depth, c.padding);
    // The expected padding is the requested padding rounded up to a multiple of 4, so 5 would give
    // 8. Every case here already asks for a multiple of 4.
    const A_long padding = (c.padding + 3) / 4 * 4;
    ASSERT_EQ(input.row_bytes(), static_cast<A_long>(c.width * input.pixel_bytes()) + padding);
    ASSERT_EQ(output.row_bytes(), static_cast<A_long>(c.width * output.pixel_bytes()) + padding);
    // A channel-dependent pattern, so a swapped channel or a misaddressed row shows up as a wrong
    // value.
    auto value = [](A_long x, A_long y, int k) { return static_cast<A_u_char>((x * 37 + y * 11 + k * 71) % 256); };
    auto wide = [](A_u_char v) { return static_cast<A_u_short>(v * 128); };  // 16-bit input, at most 32640
    for (A_long y = 0; y < c.height; ++y)
      for (A_long x = 0; x < c.width; ++x) {
        if (c.in_depth == world_depth::bits8)
          input.at8(x, y) = {value(x, y, 0), value(x, y, 1), value(x, y, 2), value(x, y, 3)};
        else
          input.at16(x, y) = {wide(value(x, y, 0)), wide(value(x, y, 1)), wide(value(x, y, 2)), wide(value(x, y, 3))};
      }

    ASSERT_EQ(host.render_frame(id, input, output), PF_Err_NONE);

    for (A_long y = 0; y < c.height; ++y)
      for (A_long x = 0; x < c.width; ++x) {
        // Expected: the input in the output's depth (the host's rounding), colour inverted, alpha kept.
        const int white = c.out_depth == world_depth::bits8 ? 255 : 32768;
        int in[4];
        for (int k = 0; k < 4; ++k) {
          const int v8 = value(x, y, k);
          // From 8 to 16 bits, 255 becomes (8355840 + 127) / 255 = 32768. From 16 to 8 bits, the
          // widened 255 (32640) becomes 8339584 / 32768 = 254, because 32640 is below 16-bit
          // white.
          if (c.in_depth == c.out_depth)
            in[k] = c.in_depth == world_depth::bits8 ? v8 : v8 * 128;
          else if (c.out_depth == world_depth::bits16)
            in[k] = (v8 * 32768 + 127) / 255;
          else
            in[k] = (v8 * 128 * 255 + 16384) / 32768;
        }
        int out[4];
        if (c.out_depth == world_depth::bits8) {
          const PF_Pixel8 p = output.at8(x, y);
          out[0] = p.alpha, out[1] = p.red, out[2] = p.green, out[3] = p.blue;
        } else {
          const PF_Pixel16 p = output.at16(x, y);
          out[0] = p.alpha, out[1] = p.red, out[2] = p.green, out[3] = p.blue;
        }
        // Alpha must arrive exactly as converted, while colours must be inverted against white.
        ASSERT_EQ(out[0], in[0]) << x << "," << y;
        for (int k = 1; k < 4; ++k) ASSERT_EQ(out[k], white - in[k]) << x << "," << y << " channel " << k;
      }
    // The effect and the host's conversion must both keep within each row's pixels.
    EXPECT_TRUE(output.padding_intact());
    EXPECT_TRUE(input.padding_intact());
    ASSERT_EQ(host.iterates().size(), 1u);
    const iterate_record it = host.iterates()[0];
    // The deep iterate is chosen by the output's depth, not the input's.
    EXPECT_EQ(it.deep, c.out_depth == world_depth::bits16);
    // Threads are capped by rows: the 8-thread case with 3 rows reports 3.
    EXPECT_EQ(it.threads, std::min(c.threads, static_cast<int>(c.height)));
    // Progress ends at one step per row.
    EXPECT_EQ(it.progress_final, c.height);
    EXPECT_TRUE(host.misuse().empty()) << all(host.misuse());
  }
}

TEST_F(FakeHostTest, IterateFailureIsPassedBackAndStopsThePixels) {
  fake_host host(dummy::entry);
  ASSERT_EQ(host.params_setup(), PF_Err_NONE);
  const instance_id id = host.create_instance().id;
  fake_world input(4, 4, world_depth::bits8), output(4, 4, world_depth::bits8);
  // The host's iterate reports a cancel, which render_frame must return unchanged.
  host.config().iterate_result = PF_Interrupt_CANCEL;
  input.at8(0, 0) = {1, 2, 3, 4};
  EXPECT_EQ(host.render_frame(id, input, output), PF_Interrupt_CANCEL);
  // The input's alpha of 1 would be copied if pixels were processed, so alpha 0 shows the effect
  // stopped.
  EXPECT_EQ(output.at8(0, 0).alpha, 0);
}

TEST_F(FakeHostTest, SavesLoadsAndDuplicatesSequenceData) {
  fake_host host(dummy::entry);
  ASSERT_EQ(host.params_setup(), PF_Err_NONE);
  const instance_id original = host.create_instance().id;
  host.set_checkbox(original, dummy::invert_index, false);

  const saved_data saved = host.save(original);
  ASSERT_EQ(saved.err, PF_Err_NONE);
  // Saving does not count as a resetup, so the saved count stays 0.
  EXPECT_EQ(resetups_in(saved.bytes), 0u);

  const instance_result loaded = host.load(saved.bytes);
  ASSERT_EQ(loaded.err, PF_Err_NONE);
  // Loading bumps the count in the loaded copy only, and the original keeps 0.
  EXPECT_EQ(resetups_in(host.sequence_bytes(loaded.id)), 1u);
  EXPECT_EQ(resetups_in(host.sequence_bytes(original)), 0u);  // the copy is its own memory
  EXPECT_EQ(host.param(loaded.id, dummy::invert_index).u.bd.value, 1);  // a loaded instance starts at defaults

  const instance_result copy = host.duplicate(loaded.id);
  ASSERT_EQ(copy.err, PF_Err_NONE);
  // Duplicating the loaded instance bumps its count of 1 to 2.
  EXPECT_EQ(resetups_in(host.sequence_bytes(copy.id)), 2u);
  const instance_result copy_of_original = host.duplicate(original);
  ASSERT_EQ(copy_of_original.err, PF_Err_NONE);
  EXPECT_EQ(host.param(copy_of_original.id, dummy::invert_index).u.bd.value, 0);  // values travel with the copy

  // Right length but wrong tag: the load is refused as damaged, yet the instance keeps its bytes
  // and still needs a setdown.
  const std::vector<std::uint8_t> damaged = {'x', 'x', 'x', 'x', 0, 0, 0, 0};
  const instance_result refused = host.load(damaged);
  EXPECT_EQ(refused.err, PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(host.sequence_bytes(refused.id), damaged);

  // Every instance, the refused one included, must be set down to leave no handle alive.
  for (instance_id id : {original, loaded.id, copy.id, copy_of_original.id, refused.id})
    EXPECT_EQ(host.sequence_setdown(id), PF_Err_NONE);
  EXPECT_EQ(host.live_handles(), 0);
  EXPECT_TRUE(host.misuse().empty()) << all(host.misuse());
}

// A host without a suite (or without the basic suite) makes the command fail
// the way the effect reports it, and nothing stays acquired.
TEST_F(FakeHostTest, MissingSuitesFailAcquisition) {
  struct missing_case {
    const char* what;
    // Captureless lambdas convert to this plain function pointer.
    void (*take_away)(fake_host&);
  };
  const missing_case cases[] = {
      {"suite by name", [](fake_host& h) { h.remove_suite(kPFHandleSuite); }},
      {"suite by version", [](fake_host& h) { h.remove_suite(kPFHandleSuite, kPFHandleSuiteVersion2); }},
      {"basic suite", [](fake_host& h) { h.config().pica_available = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_host host(dummy::entry);
    c.take_away(host);
    // Each missing piece makes instance creation fail with BAD_CALLBACK_PARAM, with no suite or
    // handle left over.
    EXPECT_EQ(host.create_instance().err, PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host.outstanding_suites(), 0);
    EXPECT_EQ(host.live_handles(), 0);
    EXPECT_TRUE(host.misuse().empty()) << all(host.misuse());
  }

  // Set up as Premiere Pro so setup needs no AEGP suites, then switched to After Effects so the
  // parameter change takes the AEGP path and fails at the missing stream suite.
  fake_host host(dummy::entry, host_app::premiere_pro);
  ASSERT_EQ(host.params_setup(), PF_Err_NONE);
  const instance_id id = host.create_instance().id;
  host.set_app(host_app::after_effects);
  host.remove_suite(kAEGPStreamSuite);
  EXPECT_EQ(host.user_changed_param(id, dummy::invert_index), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host.outstanding_suites(), 0);
  EXPECT_EQ(host.live_aegp_objects(), 1);  // the effect the dummy got before failing
}

// Each broken rule is seen and named, so an adapter's clean record means something.
TEST_F(FakeHostTest, BooksNameEveryBrokenRule) {
  struct fault_case {
    fault f;
    const char* expected;
  };
  const fault_case cases[] = {
      {fault::keep_suite, "\"PF Handle Suite\" version 2 still acquired"},
      {fault::keep_locked, "SEQUENCE_SETUP: a handle is still locked"},
      {fault::unlock_twice, "host_unlock_handle: handle is not locked"},
      {fault::rewrite_without_flag, "parameter 1 was rewritten without PF_ChangeFlag_CHANGED_VALUE"},
      {fault::shallow_iterate, "iterate: the output world is 16-bit"},
      {fault::unknown_suite_version, "no suite \"PF Handle Suite\" version 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    dummy::set_fault(c.f);
    fake_host host(dummy::entry);
    ASSERT_EQ(host.params_setup(), PF_Err_NONE);
    const instance_id id = host.create_instance().id;
    fake_world input(2, 2, world_depth::bits16), output(2, 2, world_depth::bits16);
    // Both commands run whatever their results, so each fault has a render or a parameter change
    // in which to show. The misuse text is then searched for the expected line.
    host.render_frame(id, input, output);
    host.user_changed_param(id, dummy::invert_index);
    const std::string seen = all(host.misuse());
    EXPECT_NE(seen.find(c.expected), std::string::npos) << seen;
  }
}

TEST_F(FakeHostTest, DrivesAnEffectLoadedFromASharedLibrary) {
  // FAKE_HOST_DUMMY_PLUGIN names the dummy built as a shared library, and error() explains a
  // failed load.
  loaded_plugin plugin(FAKE_HOST_DUMMY_PLUGIN);
  ASSERT_NE(plugin.entry(), nullptr) << plugin.error();
  fake_host host(plugin.entry());
  ASSERT_EQ(host.global_setup(), PF_Err_NONE);
  ASSERT_EQ(host.params_setup(), PF_Err_NONE);
  const instance_id id = host.create_instance().id;
  fake_world input(3, 2, world_depth::bits8), output(3, 2, world_depth::bits8);
  input.at8(2, 1) = {255, 10, 20, 30};
  ASSERT_EQ(host.render_frame(id, input, output), PF_Err_NONE);
  // The red value of 10 is inverted against 8-bit white: 255 - 10 = 245.
  EXPECT_EQ(output.at8(2, 1).red, 245);
  ASSERT_EQ(host.sequence_setdown(id), PF_Err_NONE);
  ASSERT_EQ(host.global_setdown(), PF_Err_NONE);
  EXPECT_EQ(host.outstanding_suites(), 0);
  EXPECT_EQ(host.live_handles(), 0);
  EXPECT_TRUE(host.misuse().empty()) << all(host.misuse());

  // A path that cannot load gives no entry point but a non-empty error.
  loaded_plugin missing("/nonexistent/sorvane.plugin");
  EXPECT_EQ(missing.entry(), nullptr);
  EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace aex_test
