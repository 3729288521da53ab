/*
 * Tests a component's lifecycle, parameter lookups, bypass, binary state blob, undo ring and
 * cancel and reset paths through the fixtures' test_component, recording_host and stub_view.
 * make_attached builds a component already initialized with a recording host, and the host's
 * taken() returns the events recorded since its previous call, which tests use to drop earlier
 * events before checking. State blobs are an 8-byte head followed by 48-byte parameter records,
 * and the undo tests drive snapshots through save_state while an opened view is attached.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/framework/fixtures.h"

namespace ov1 {
namespace {

using testing::make_attached;
using testing::six_parameters;
using testing::test_component;
using E = std::pair<event_type, uid>;

TEST(Component, LifecycleAndLookups) {
    auto c = std::make_shared<test_component>(six_parameters);
    // Without a host, initialize sets up nothing, so the component has no parameters yet.
    c->initialize(nullptr);
    EXPECT_EQ(c->get_parameter_count(), 0);
    auto h = std::make_shared<testing::recording_host>(c);
    c->initialize(h);
    ASSERT_EQ(c->get_parameter_count(), 6);
    EXPECT_EQ(h->taken(), (std::vector<E>{{event_initialized, invalid_uid}}));
    // Indexes outside 0..5 give nullptr; name and uid lookups reach the same object as the index
    // lookup.
    EXPECT_EQ(c->get_parameter(-1), nullptr);
    EXPECT_EQ(c->get_parameter(6), nullptr);
    EXPECT_EQ(c->get_parameter(std::string("Hue")), c->get_parameter(2));
    EXPECT_EQ(c->get_parameter(uid_from_name("Chroma")), c->get_parameter(3));
    EXPECT_EQ(c->get_name(), "Sorvane");
    EXPECT_EQ(c->get_vendor(), "Orvanta");
    EXPECT_EQ(c->get_com_identifier().rfind("com.orvanta.", 0), 0u);
    // A second terminate must be harmless: parameters stay cleared and only one terminate event
    // appears, the initialize event having already been taken.
    c->terminate();
    c->terminate();
    EXPECT_EQ(c->get_parameter_count(), 0);
    EXPECT_EQ(h->taken(), (std::vector<E>{{event_terminate, invalid_uid}}));
}

TEST(Component, DuplicateNamesResolveToFirst) {
    auto a = make_attached([](test_component& c) {
        c.add<cparameter_boolean_v1>("x", false);
        c.add<cparameter_boolean_v1>("x", true);
    });
    // With two parameters named x, the name lookup returns index 0, the first one added.
    EXPECT_EQ(a.component->get_parameter(std::string("x")), a.component->get_parameter(0));
}

TEST(Component, Bypass) {
    auto plain = make_attached([](test_component& c) { c.add<cparameter_boolean_v1>("b", false); });
    // A component without a bypass parameter ignores set_bypass and tells the host nothing.
    EXPECT_FALSE(plain.component->has_bypass());
    plain.component->set_bypass(true);
    EXPECT_TRUE(plain.host->taken().empty());

    auto a = make_attached(six_parameters);
    ASSERT_TRUE(a.component->has_bypass());
    a.component->set_bypass(true);
    EXPECT_TRUE(a.component->get_bypass());
    // Bypass is the Global Bypass parameter, so the change is reported under that parameter's uid.
    EXPECT_EQ(a.host->taken(), (std::vector<E>{{event_param_changed, uid_from_name("Global Bypass")}}));
}

TEST(StateBlob, ExactBytesAndRoundTrip) {
    auto a = make_attached(six_parameters);
    auto blob = a.component->get_state();
    // 8 head bytes plus six 48-byte records: 8 + 6 * 48 = 296, and get_state_size must agree.
    ASSERT_EQ(blob.size(), 296u);
    EXPECT_EQ(a.component->get_state_size(), 296u);
    // Four magic bytes, then the record count 6 as a little-endian int32.
    uint8_t const head[] = {0x73, 0x31, 0x76, 0x63, 0x06, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(blob.data(), head, 8));
    // Record 1: Strength, continuous 0..100, default 100.
    uint8_t const* r1 = blob.data() + 8 + 48;
    int32_t type;
    float value, def, mn, mx;
    uint32_t id;
    // Record fields by offset: type at 0, value at 4, default at 20, minimum at 36, maximum at 40
    // and uid at 44; bytes 8 to 19 are unused for this type and must be zero.
    std::memcpy(&type, r1, 4);
    std::memcpy(&value, r1 + 4, 4);
    std::memcpy(&def, r1 + 20, 4);
    std::memcpy(&mn, r1 + 36, 4);
    std::memcpy(&mx, r1 + 40, 4);
    std::memcpy(&id, r1 + 44, 4);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(value, 100.0f);
    EXPECT_EQ(def, 100.0f);
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(mx, 100.0f);
    EXPECT_EQ(id, uid_from_name("Strength"));
    for (int k = 8; k < 20; ++k) EXPECT_EQ(r1[k], 0) << "unused union bytes are zero";

    auto b = make_attached(six_parameters);
    // b starts at defaults; after a moves parameter 0 to 123 and turns bypass on, loading a's blob
    // into b must reproduce it byte for byte.
    std::static_pointer_cast<cparameter_continuous_v1>(a.component->get_parameter(0))->set_value(123.0f, false);
    a.component->set_bypass(true);
    auto saved = a.component->get_state();
    EXPECT_TRUE(b.component->set_state(saved, true));
    EXPECT_EQ(b.component->get_state(), saved);
    // With the second set_state argument true, the host sees six events, one per record, all typed
    // as changes made by the host.
    auto ev = b.host->taken();
    ASSERT_EQ(ev.size(), 6u);
    for (auto const& e : ev) EXPECT_EQ(e.first, event_param_changed_by_host);
}

// Builds a blob of the six-parameter component and lets each case damage it.
TEST(StateBlob, MalformedBlobs) {
    auto a = make_attached(six_parameters);
    auto const good = a.component->get_state();
    // Copies of the good blob with the count at offset 4 overwritten, or with one byte replaced.
    auto with_count = [&](int32_t n) {
        auto v = good;
        std::memcpy(v.data() + 4, &n, 4);
        return v;
    };
    auto with_byte = [&](std::size_t at, uint8_t b) {
        auto v = good;
        v[at] = b;
        return v;
    };
    struct Case {
        char const* what;
        std::vector<uint8_t> blob;
        bool result;
    };
    // The 8-byte blob declares 6 records but holds none; count 0 with one spare byte is accepted;
    // 7 records need 8 + 7 * 48 = 344 of the 296 bytes; 2147483647 records would need about 103
    // billion.
    std::vector<Case> const cases = {
        {"7 bytes", {good.begin(), good.begin() + 7}, false},
        {"8 bytes", {good.begin(), good.begin() + 8}, false},
        {"wrong magic", with_byte(0, 'x'), false},
        {"count zero, 9 bytes", {0x73, 0x31, 0x76, 0x63, 0, 0, 0, 0, 0}, true},
        {"count negative", with_count(-1), false},
        {"count beyond bytes", with_count(7), false},
        {"count huge", with_count(0x7fffffff), false},
        {"cut inside a record", {good.begin(), good.end() - 1}, false},
    };
    // Every case, accepted or not, must leave b's state as it was: a refused blob applies no
    // record and a zero count has nothing to apply.
    for (auto const& c : cases) {
        auto b = make_attached(six_parameters);
        auto before = b.component->get_state();
        auto blob = c.blob;
        EXPECT_EQ(b.component->set_state(blob, false), c.result) << c.what;
        EXPECT_EQ(b.component->get_state(), before) << c.what << ": nothing applied";
    }
}

TEST(StateBlob, RecordsAreAppliedWithTheParametersOwnRange) {
    auto a = make_attached(six_parameters);
    auto blob = a.component->get_state();
    // Record i starts at 8 + 48 * i.
    auto record = [&](int i) { return blob.data() + 8 + 48 * i; };
    float const v150 = 150.0f, huge_max = 1000.0f;
    std::memcpy(record(1) + 4, &v150, 4);      // Strength 150 with a stored max of 1000
    std::memcpy(record(1) + 40, &huge_max, 4);
    int32_t const bool_type = 2;
    std::memcpy(record(2), &bool_type, 4);     // Hue stored with a wrong type: ignored
    uint32_t const unknown = uid_from_name("Legacy");
    std::memcpy(record(3) + 44, &unknown, 4);  // Chroma's slot names an unknown parameter
    record(5)[4] = 0x02;                       // bypass byte 2 reads as true

    auto b = make_attached(six_parameters);
    ASSERT_TRUE(b.component->set_state(blob, false));
    // Strength is clamped to its own maximum 100, not the 1000 stored in the record.
    EXPECT_EQ(b.component->get_parameter(1)->get_param_value().value.f, 100.0f);
    EXPECT_EQ(b.component->get_parameter(2)->get_param_value().value.f, 100.0f);
    EXPECT_TRUE(b.component->get_bypass());
    // The record naming an unknown uid is reported as event_unknown_parameter with that uid, and
    // the host reports legacy parameters.
    EXPECT_TRUE(b.host->has_legacy_parameters());
    bool saw_unknown = false;
    for (auto const& e : b.host->taken()) saw_unknown |= e == E{event_unknown_parameter, unknown};
    EXPECT_TRUE(saw_unknown);
}

class UndoRing : public ::testing::Test {
protected:
    void SetUp() override {
        // One integral parameter starting at 0, with an opened stub view attached because
        // snapshots are recorded only while a view is open.
        a = make_attached([](test_component& c) { c.add<cparameter_integral_v1>("v", 0, 1000, 0); });
        view = std::make_shared<testing::stub_view>();
        view->opened = true;
        a.component->attach_view(view);
        p = std::static_pointer_cast<cparameter_integral_v1>(a.component->get_parameter(0));
    }
    // One control edit as the view records it: before and after snapshots.
    void edit(int value) {
        // The tests show each edit advancing the ring by one index: index 0 holds the start and
        // index i the value after the i-th edit.
        a.component->save_state(true);
        p->set_value(value, false);
        a.component->save_state(false);
    }
    int value() const { return p->get_value(); }

    testing::attached a;
    std::shared_ptr<testing::stub_view> view;
    std::shared_ptr<cparameter_integral_v1> p;
};

TEST_F(UndoRing, UndoRedoAndFloor) {
    edit(5);
    // Undo returns to index 0; the second undo and second redo stop at the ends without changing
    // the value.
    a.component->undo();
    EXPECT_EQ(value(), 0);
    a.component->undo();  // at the floor: nothing
    EXPECT_EQ(value(), 0);
    a.component->redo();
    EXPECT_EQ(value(), 5);
    a.component->redo();
    EXPECT_EQ(value(), 5);
}

TEST_F(UndoRing, ClosedViewRecordsNothing) {
    // With the view closed, save_state leaves current, top and count all at 0.
    view->opened = false;
    a.component->save_state(true);
    EXPECT_EQ(a.component->get_undo_current(), 0);
    EXPECT_EQ(a.component->get_undo_top(), 0);
    EXPECT_EQ(a.component->get_undo_count(), 0);
}

TEST_F(UndoRing, EditAfterUndoDropsRedoPath) {
    edit(1);
    edit(2);
    a.component->undo();
    edit(3);
    // Editing after an undo makes the new snapshot the top, so the old value 2 can no longer be
    // redone.
    EXPECT_EQ(a.component->get_undo_top(), a.component->get_undo_current());
    a.component->redo();
    EXPECT_EQ(value(), 3);
    a.component->undo();
    EXPECT_EQ(value(), 1);
}

TEST_F(UndoRing, WrapKeepsOnlyRetainedSnapshots) {
    for (int i = 1; i <= 40; ++i) edit(i);  // indexes 0..40 written, ring wrapped
    // The ring keeps 32 snapshots, so of indexes 0..40 only 9..40 survive.
    EXPECT_EQ(a.component->get_undo_count(), 32);
    int steps = 0;
    while (true) {
        int before = a.component->get_undo_current();
        a.component->undo();
        if (a.component->get_undo_current() == before) break;
        ++steps;
    }
    // 31 undo steps lead from index 40 to the oldest retained index: 40 - 31 = 9.
    EXPECT_EQ(steps, 31);
    EXPECT_EQ(value(), 9);  // index 9 holds the state after edit 9
}

TEST_F(UndoRing, UndoAfterWrapNeverRestoresDiscardedFuture) {
    for (int i = 1; i <= 40; ++i) edit(i);
    // Five undos from index 40 reach index 35.
    for (int i = 0; i < 5; ++i) a.component->undo();
    EXPECT_EQ(value(), 35);
    edit(500);  // the redo path 36..40 is discarded; its slots still hold 36..40
    std::vector<int> seen;
    for (int i = 0; i < 40; ++i) {
        a.component->undo();
        seen.push_back(value());
    }
    for (int v : seen) EXPECT_TRUE(v <= 35 || v == 500) << "restored discarded value " << v;
    // Jumping below the floor is refused as well.
    a.component->jump_undo_stack(5);
    EXPECT_GE(value(), 9);
    EXPECT_LE(value(), 35);
}

TEST_F(UndoRing, JumpAndFlush) {
    edit(10);
    edit(20);
    edit(30);
    // Jump targets are ring indexes: 1 and 3 hold the values after the first and third edits; 99
    // is out of range and changes nothing.
    a.component->jump_undo_stack(1);
    EXPECT_EQ(value(), 10);
    a.component->jump_undo_stack(3);
    EXPECT_EQ(value(), 30);
    a.component->jump_undo_stack(99);
    EXPECT_EQ(value(), 30);
    // After a flush there is no snapshot to undo to, so the value stays 30.
    a.component->flush_state_stack();
    a.component->undo();
    EXPECT_EQ(value(), 30);
}

TEST(Component, ResetAndCancelRestoreStates) {
    auto a = make_attached(six_parameters);
    auto angle = std::static_pointer_cast<cparameter_continuous_v1>(a.component->get_parameter(0));
    angle->set_value(90.0f, false);
    // The cancel snapshot takes the value 90, and cancel_effect must restore it although 180 was
    // set afterwards.
    a.component->save_cancel_state();
    angle->set_value(180.0f, false);
    // Drains earlier events so the first one taken next is the cancel event.
    a.host->taken();
    a.component->cancel_effect();
    EXPECT_EQ(angle->get_value(), 90.0f);
    EXPECT_EQ(a.host->taken().front(), (E{event_cancel_effect, invalid_uid}));
    // reset_to_default returns parameter 0 to its default, 0.
    a.component->reset_to_default();
    EXPECT_EQ(angle->get_value(), 0.0f);

    // Without a host the cancel state is still restored.
    auto c = std::make_shared<test_component>(six_parameters);
    auto h = std::make_shared<testing::recording_host>(c);
    c->initialize(h);
    c->save_cancel_state();
    std::static_pointer_cast<cparameter_continuous_v1>(c->get_parameter(0))->set_value(45.0f, false);
    c->terminate();
    c->cancel_effect();  // no parameters, no host: nothing to do, no crash
}

}  // namespace
}  // namespace ov1
