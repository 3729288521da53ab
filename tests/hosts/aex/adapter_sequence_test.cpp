// Sequence data: the header and the state written at set-up, the state
// surviving flatten, resetup (a project opened again) and duplicate (into a
// component of the copy's own), damaged data refused by every command without
// reading or writing out of bounds, the legacy-parameter message, and
// instance ids that never collide.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

#include "framework/parameter.h"
#include "hosts/aex/adapter.h"
#include "hosts/aex/sequence_data.h"
#include "tests/hosts/aex/adapter_env.h"

namespace aex_test {
namespace {

using ov1::cparameter_continuous_v1;
using ov1::aex::component_registry;
using bytes_t = std::vector<std::uint8_t>;

// Reads four bytes at offset `at` in host byte order with no bounds check, so the caller must
// ensure `at + 4 <= b.size()`; the header tests below use it at offset 4 for the state size.
std::uint32_t u32_at(bytes_t const& b, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Overwrites four bytes in place and never grows the vector, so `at + 4` must already be within
// `b.size()`.
void put_u32(bytes_t& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Drops the 16-byte sequence header and keeps only the component state; the data must be at least
// 16 bytes long.
bytes_t state_of(bytes_t const& data) { return {data.begin() + 16, data.end()}; }

// Each test gets a fresh `adapter_host`, so registry counts and locked-handle counts start from
// that host's own set-up.
class SequenceTest : public ::testing::Test {
protected:
    adapter_host host;
};

TEST_F(SequenceTest, SetupWritesHeaderAndWholeStateAtOnce) {
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto c = component_of(*host, id);
    ASSERT_TRUE(c);
    bytes_t const data = host->sequence_bytes(id);
    // The sequence data is exactly the 16-byte header followed by the whole state, with nothing
    // after it.
    ASSERT_EQ(data.size(), 16 + c->get_state_size());
    // The first four bytes are the fixed header magic that `read_sequence_header` checks.
    EXPECT_EQ(bytes_t(data.begin(), data.begin() + 4), (bytes_t{0x31, 0x78, 0x65, 0x61}));
    // Offset 4 holds the state size as a 32-bit value; it must match the state the component
    // reports.
    EXPECT_EQ(u32_at(data, 4), c->get_state_size());
    // Offset 8 holds the 64-bit instance id, which set-up must fill with a non-zero value.
    EXPECT_NE(instance_id_of(data), 0u);
    // No flatten yet: the state is already there, no unwritten host bytes.
    EXPECT_EQ(state_of(data), c->get_state());
    // Set-up must unlock every handle it locked before returning.
    EXPECT_EQ(host->locked_handles(), 0);
}

TEST_F(SequenceTest, StateSurvivesFlattenAndReopening) {
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    param_of<cparameter_continuous_v1>(*component_of(*host, id), "Angle")->set_value(77.5f, true);
    saved_data const saved = host->save(id);
    ASSERT_EQ(saved.err, PF_Err_NONE);
    // The flattened bytes carry the state as it is after the edit.
    EXPECT_EQ(state_of(saved.bytes), component_of(*host, id)->get_state());

    // The project is closed and opened again: a fresh registry.
    ASSERT_EQ(host->global_setdown(), PF_Err_NONE);
    // Global and parameter set-up run again before `load`, so the load finds a registry without
    // the old component.
    ASSERT_EQ(host->global_setup(), PF_Err_NONE);
    ASSERT_EQ(host->params_setup(), PF_Err_NONE);
    auto [reopened, rerr] = host->load(saved.bytes);
    ASSERT_EQ(rerr, PF_Err_NONE);
    auto c = component_of(*host, reopened);
    ASSERT_TRUE(c);
    EXPECT_EQ(param_of<cparameter_continuous_v1>(*c, "Angle")->get_value(), 77.5f);
    // Loading unchanged data writes back identical bytes: same header, same id and same state.
    EXPECT_EQ(host->sequence_bytes(reopened), saved.bytes);
    // The reopened instance's component is the only one registered after the global set-down.
    EXPECT_EQ(component_registry().size(), 1u);
}

// A duplicate, and the same data loaded into a second instance while the
// first lives, get components of their own under new ids, made from the
// copied state. Data that comes back to its own instance (a restore) finds
// the registered component. Once the last sequence that holds a component is
// set down (the effect deleted), the component goes, and its data coming back
// (an undo of the deletion) makes one again from its state, under its id.
TEST_F(SequenceTest, CopiesGetTheirOwnComponentAndTheInstanceKeepsItsOwn) {
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto c = component_of(*host, id);
    param_of<cparameter_continuous_v1>(*c, "Angle")->set_value(77.5f, true);
    std::uint64_t const original_id = instance_id_of(host->sequence_bytes(id));
    auto [copy, cerr] = host->duplicate(id);
    ASSERT_EQ(cerr, PF_Err_NONE);
    auto copied = component_of(*host, copy);
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, c);
    std::uint64_t const copy_id = instance_id_of(host->sequence_bytes(copy));
    EXPECT_NE(copy_id, original_id);
    EXPECT_NE(copy_id, 0u);
    EXPECT_EQ(state_of(host->sequence_bytes(copy)), c->get_state());
    EXPECT_EQ(param_of<cparameter_continuous_v1>(*copied, "Angle")->get_value(), 77.5f);

    // Loading the original's bytes while the original still lives yields a third component under a
    // new id.
    saved_data const saved = host->save(id);
    auto [loaded, lerr] = host->load(saved.bytes);
    ASSERT_EQ(lerr, PF_Err_NONE);
    EXPECT_NE(component_of(*host, loaded), c);
    EXPECT_NE(component_of(*host, loaded), copied);

    // Putting saved bytes back into their own instance is a restore: resetup finds `c` by its id
    // instead of making a new one.
    host->set_sequence_bytes(id, saved.bytes);
    ASSERT_EQ(host->sequence_resetup(id), PF_Err_NONE);
    EXPECT_EQ(component_of(*host, id), c);
    EXPECT_EQ(instance_id_of(host->sequence_bytes(id)), original_id);
    // Three components are registered at this point: the original, the duplicate and the loaded
    // copy.
    EXPECT_EQ(component_registry().size(), 3u);

    // Deleted, then back (undo).
    std::weak_ptr<ov1::icomponent_v1> const was = std::exchange(copied, nullptr);
    saved_data const copy_saved = host->save(copy);
    ASSERT_EQ(host->sequence_setdown(copy), PF_Err_NONE);
    EXPECT_FALSE(host->has_sequence_data(copy));
    EXPECT_EQ(component_registry().size(), 2u);
    EXPECT_EQ(component_registry().find(copy_id), nullptr);
    EXPECT_TRUE(was.expired());
    // The copy's id is no longer held by any live instance, so the undo reuses it and builds the
    // component again from the saved state.
    auto [back, berr] = host->load(copy_saved.bytes);
    ASSERT_EQ(berr, PF_Err_NONE);
    auto const made_again = component_of(*host, back);
    ASSERT_TRUE(made_again);
    EXPECT_EQ(instance_id_of(host->sequence_bytes(back)), copy_id);
    EXPECT_EQ(param_of<cparameter_continuous_v1>(*made_again, "Angle")->get_value(), 77.5f);
    EXPECT_EQ(component_registry().size(), 3u);
}

TEST_F(SequenceTest, ParameterOnlyStateIsRestoredAndTheDataGrowsToTheFullState) {
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    auto c = component_of(*host, id);
    param_of<cparameter_continuous_v1>(*c, "Hue")->set_value(12.0f, true);
    bytes_t data = host->save(id).bytes;
    // A parameter-only state is 8 bytes followed by 48 bytes per parameter, so N parameters give
    // `8 + 48·N` bytes.
    std::size_t const params_only = 8 + 48 * effect_parameters;
    data.resize(16 + params_only);
    // Patches the header's state size to match the truncated data; without this the header would
    // name more bytes than follow it.
    put_u32(data, 4, static_cast<std::uint32_t>(params_only));
    // Hue is moved away from 12 after saving, so the restore below is visible as a change back to
    // 12.
    param_of<cparameter_continuous_v1>(*c, "Hue")->set_value(100.0f, true);

    host->set_sequence_bytes(id, data);
    ASSERT_EQ(host->sequence_resetup(id), PF_Err_NONE);
    EXPECT_EQ(param_of<cparameter_continuous_v1>(*c, "Hue")->get_value(), 12.0f);
    bytes_t const grown = host->sequence_bytes(id);
    // Resetup grows the data from the parameter-only length to the full state size and rewrites
    // the size field to match.
    ASSERT_EQ(grown.size(), 16 + c->get_state_size());
    EXPECT_EQ(u32_at(grown, 4), c->get_state_size());
    // Growing the data keeps the header's instance id.
    EXPECT_EQ(instance_id_of(grown), instance_id_of(data));
    EXPECT_EQ(state_of(grown), c->get_state());

    // The same data opened in a host whose resize hands out a new handle:
    // the sequence holds its component through the new one, and lets it go
    // when that is set down.
    host->config().resize_moves_handle = true;
    // XOR with a non-zero constant always yields an id different from the live instance's, so
    // `load` registers a new component instead of finding `c`.
    std::uint64_t const other_id = instance_id_of(data) ^ 0x0F0F0F0F0F0F0F0Full;
    std::memcpy(data.data() + 8, &other_id, sizeof other_id);
    auto [opened, oerr] = host->load(data);
    ASSERT_EQ(oerr, PF_Err_NONE);
    ASSERT_NE(component_registry().find(other_id), nullptr);
    EXPECT_EQ(host->sequence_bytes(opened).size(), grown.size());
    ASSERT_EQ(host->sequence_setdown(opened), PF_Err_NONE);
    // Set-down through the moved handle still releases the component that was registered under
    // `other_id`.
    EXPECT_EQ(component_registry().find(other_id), nullptr);
}

TEST_F(SequenceTest, DamagedDataIsRefusedByEveryCommandAndLeftAsItWas) {
    auto [good, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    bytes_t const valid = host->save(good).bytes;
    // The state length of the valid data, used to build the cut-short and oversized cases.
    std::size_t const state_size = valid.size() - 16;

    // Copies the valid data and applies one change, so each case differs from good data in a
    // single way.
    auto with = [&](auto change) {
        bytes_t b = valid;
        change(b);
        return b;
    };
    // From the fourth case on the header names the live instance, so every
    // command would find a component to read into or write from.
    struct damaged_case {
        char const* what;
        bytes_t bytes;
    } const cases[] = {
        {"empty", {}},
        {"8 bytes", bytes_t(valid.begin(), valid.begin() + 8)},
        {"15 bytes", bytes_t(valid.begin(), valid.begin() + 15)},
        {"header only, state_size kept", bytes_t(valid.begin(), valid.begin() + 16)},
        {"state cut short", bytes_t(valid.begin(), valid.begin() + 16 + state_size / 2)},
        {"state_size one past the end",
         with([&](bytes_t& b) { put_u32(b, 4, static_cast<std::uint32_t>(state_size + 1)); })},
        {"state_size 0xFFFFFFFF", with([](bytes_t& b) { put_u32(b, 4, 0xFFFFFFFFu); })},
    };
    // Both worlds are 8×8 8-bit frames, used only so the frame and render commands have a real
    // input and output.
    fake_world in(8, 8, world_depth::bits8), out(8, 8, world_depth::bits8);
    // The good instance gets an input too, so that damaged data naming it could reach its
    // component.
    host->set_input(good, in);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // `add_instance` makes an instance without running set-up, so the damaged bytes are the
        // only sequence data it has.
        auto const id = host->add_instance();
        host->set_input(id, in);
        host->set_sequence_bytes(id, c.bytes);
        std::size_t const before = component_registry().size();
        // Each damaged case must be refused before anything is read from the state or registered.
        EXPECT_EQ(host->sequence_resetup(id), PF_Err_INTERNAL_STRUCT_DAMAGED);
        // A refused resetup leaves the data byte for byte as it was.
        EXPECT_EQ(host->sequence_bytes(id), c.bytes);
        EXPECT_EQ(component_registry().size(), before) << "nothing is registered for damaged data";
        EXPECT_EQ(host->sequence_flatten(id), PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_EQ(host->frame_setup(id, out), PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_EQ(host->render(id, out), PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_EQ(host->frame_setdown(id, out), PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_EQ(host->do_dialog(id), PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_EQ(host->sequence_setdown(id), PF_Err_INTERNAL_STRUCT_DAMAGED);
        // No command in the chain above may have rewritten the damaged data.
        EXPECT_EQ(host->sequence_bytes(id), c.bytes);
        // Every refusing path must unlock whatever handle it locked.
        EXPECT_EQ(host->locked_handles(), 0);
    }
    // Cases four onward carry the good instance's id, so this checks that no refusal reached that
    // instance's data.
    EXPECT_EQ(host->sequence_bytes(good), valid) << "the instance the damaged copies named is untouched";
}

TEST_F(SequenceTest, UnusableStatesAreRefusedAndLeaveTheDataAsItWas) {
    auto [good, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    bytes_t const valid = host->save(good).bytes;
    auto with = [&](auto change) {
        bytes_t b = valid;
        change(b);
        return b;
    };
    struct refused_case {
        char const* what;
        bytes_t bytes;
    } const cases[] = {
        {"magic in reverse order, new id", with([](bytes_t& b) {
             std::swap(b[0], b[3]);
             std::swap(b[1], b[2]);
             b[8] ^= 0x5A;
         })},
        {"empty state", with([](bytes_t& b) {
             b.resize(16);
             put_u32(b, 4, 0);
         })},
        {"state with a wrong magic", with([](bytes_t& b) { std::memcpy(b.data() + 16, "xxxx", 4); })},
        {"state of 8 bytes", with([](bytes_t& b) {
             b.resize(24);
             put_u32(b, 4, 8);
         })},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const id = host->add_instance();
        host->set_sequence_bytes(id, c.bytes);
        // Each case has a well-formed header but a state that cannot be used, and resetup refuses
        // it with the same damaged-struct error.
        EXPECT_EQ(host->sequence_resetup(id), PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_EQ(host->sequence_bytes(id), c.bytes);
        EXPECT_EQ(host->locked_handles(), 0);
    }
}

TEST_F(SequenceTest, StateNamingAMissingParameterRestoresWithTheLegacyMessage) {
    struct language_case {
        char const* locale;
        char const* opening;
    } const cases[] = {
        {"en_US.UTF-8", "Parameters from Sorvane can't be converted."},
        {"de_DE.UTF-8", "Die Einstellungen der alten Sorvane Version"},
        {"fr_FR.UTF-8", "Parameters from Sorvane can't be converted."},
    };
    auto [id, err] = host->create_instance();
    ASSERT_EQ(err, PF_Err_NONE);
    bytes_t data = host->save(id).bytes;
    // Records are 48 bytes long and follow the 8-byte state prefix, so the first record's uid sits
    // at 16 + 8 + 44.
    put_u32(data, 16 + 8 + 44, 0x12345678u);  // the first record's uid names nothing
    for (auto const& c : cases) {
        SCOPED_TRACE(c.locale);
        // `LC_ALL` selects the language of the message; the French case expects the English text.
        setenv("LC_ALL", c.locale, 1);
        auto [loaded, lerr] = host->load(data);
        // A missing parameter does not fail the load: the state is restored and only a message is
        // raised.
        EXPECT_EQ(lerr, PF_Err_NONE);
        PF_OutData const out = host->last_out();
        EXPECT_TRUE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
        std::string const msg = out.return_msg;
        // `rfind(opening, 0) == 0` is true only when the message starts with `opening`.
        EXPECT_EQ(msg.rfind(c.opening, 0), 0u) << msg;
        // Neither a `$plugin` marker nor a brace may remain, so every placeholder in the message
        // template has been replaced.
        EXPECT_EQ(msg.find("$plugin"), std::string::npos);
        EXPECT_EQ(msg.find('{'), std::string::npos);
    }
    // Resets the locale so later tests start in English.
    setenv("LC_ALL", "en_US.UTF-8", 1);
    // A clean state afterwards raises no message.
    auto [clean, cerr] = host->load(host->save(id).bytes);
    ASSERT_EQ(cerr, PF_Err_NONE);
    // The message flag must not carry over from the earlier loads.
    EXPECT_FALSE(host->last_out().out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
}

TEST_F(SequenceTest, InstanceIdsNeverCollide) {
    std::set<std::uint64_t> ids;
    constexpr int instances = 40;
    for (int i = 0; i < instances; ++i) {
        auto [id, err] = host->create_instance();
        ASSERT_EQ(err, PF_Err_NONE);
        ids.insert(instance_id_of(host->sequence_bytes(id)));
    }
    // All 40 headers carry distinct ids, and each instance registers its own component.
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(instances));
    EXPECT_EQ(component_registry().size(), static_cast<std::size_t>(instances));
}

TEST_F(SequenceTest, SetdownAndFlattenOfAMissingHandleAreRefused) {
    // Without set-up the instance has no sequence handle, and every command that needs one must
    // refuse.
    auto const id = host->add_instance();
    EXPECT_EQ(host->sequence_flatten(id), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host->sequence_setdown(id), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host->sequence_resetup(id), PF_Err_INTERNAL_STRUCT_DAMAGED);
}

TEST_F(SequenceTest, OutOfMemoryAtSetup) {
    // Makes the host's handle allocation fail during set-up.
    host->config().handle_allocation_fails = true;
    auto [id, err] = host->create_instance();
    EXPECT_EQ(err, PF_Err_OUT_OF_MEMORY);
    // A failed set-up leaves neither sequence data nor a registered component behind.
    EXPECT_FALSE(host->has_sequence_data(id));
    EXPECT_EQ(component_registry().size(), 0u);
}

// The reader accepts a buffer only when it holds the full 16-byte header plus the `state_size`
// bytes the header declares.
TEST(SequenceHeader, ReaderChecksEveryLength) {
    struct header_case {
        bytes_t bytes;
        bool ok;
        std::uint32_t state_size;
    } const cases[] = {
        {{}, false, 0},
        {bytes_t(15, 0), false, 0},
        {bytes_t(16, 0), true, 0},
        {{0x31, 0x78, 0x65, 0x61, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
        {{0x31, 0x78, 0x65, 0x61, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, true, 1},
        {{0x31, 0x78, 0x65, 0x61, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 9}, false, 0},
    };
    for (auto const& c : cases) {
        auto const r = ov1::aex::read_sequence_header(c.bytes);
        EXPECT_EQ(r.ok, c.ok) << c.bytes.size();
        // `error` is empty exactly when the read succeeds.
        EXPECT_EQ(r.error.empty(), c.ok) << r.error;
        if (c.ok) {
            EXPECT_EQ(r.header.state_size, c.state_size);
        }
    }
    // The output buffer is sized exactly to the header plus the 3-byte state.
    bytes_t out(16 + 3);
    bytes_t const state{7, 8, 9};
    ov1::aex::write_sequence_data(out, 0x0102030405060708ull, state);
    // The state size 3 is stored at offset 4 and the id at offset 8, both with the low byte first:
    // 0x0102030405060708 is written as 8, 7, … 1.
    EXPECT_EQ(out, (bytes_t{0x31, 0x78, 0x65, 0x61, 3, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 7, 8, 9}));
    auto const r = ov1::aex::read_sequence_header(out);
    EXPECT_TRUE(r.ok && r.header.magic_ok);
    EXPECT_EQ(r.header.instance_id, 0x0102030405060708ull);
}

}  // namespace
}  // namespace aex_test
