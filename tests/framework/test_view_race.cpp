// A host pushes parameter values on a render thread while the editor is
// open; the main thread edits its listener set and closes the view. Built
// with ThreadSanitizer this shows the view's open flag and listener set are
// race-free, and that no listener is called once close() has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "framework/view.h"
#include "framework/window.h"
#include "platform/system/headless_window.h"
#include "tests/framework/fixtures.h"

namespace ov1 {
namespace {

using testing::test_component;

class counting_listener : public iparameter_change_listener_v1 {
public:
    void parameter_changed(std::shared_ptr<iparameter_v1> p, bool) override {
        last_uid = p->get_uid();
        ++calls;
    }
    std::atomic<int> calls{0};
    uid last_uid = 0;
};

// Bounded by the clock, far above what a slow sanitizer build needs: a
// count of yields passes in a moment on an idle machine.
template <typename Pred>
bool wait_for(Pred pred) {
    auto const give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < give_up) {
        if (pred()) return true;
        std::this_thread::yield();
    }
    return pred();
}

TEST(view_race, render_thread_pushes_while_main_thread_closes) {
    auto backend = std::make_shared<platform::headless_window_backend>();
    window_factory::get_instance("ov_icon")->set_backend(backend);

    for (int round = 0; round < 10; ++round) {
        auto component = std::make_shared<test_component>([](test_component& c) {
            c.add<cparameter_continuous_v1>("Angle", 0.0f, 360.0f, 0.0f);
            c.add<cparameter_continuous_v1>("Strength", 0.0f, 100.0f, 100.0f);
        });
        auto host = std::make_shared<testing::recording_host>(component);
        component->initialize(host);
        auto view = std::make_shared<cview_v1>(component);
        component->attach_view(view);
        auto angle = std::static_pointer_cast<cparameter_continuous_v1>(component->get_parameter(0));
        auto strength = std::static_pointer_cast<cparameter_continuous_v1>(component->get_parameter(1));

        auto window = window_factory::get_instance("ov_icon")->create_window({1024, 528}, "t", nullptr);
        ASSERT_TRUE(view->open(window));
        auto kept = std::make_unique<counting_listener>();
        auto transient = std::make_unique<counting_listener>();
        view->register_parameter_change_listener(kept.get());

        std::atomic<bool> stop{false};
        std::atomic<int> pushes{0};
        std::thread render([&] {
            for (int i = 0; !stop.load(); ++i) {
                angle->set_value(static_cast<float>(i % 360), true);
                strength->set_value(static_cast<float>(i % 100), true);
                pushes.fetch_add(1);
            }
        });

        ASSERT_TRUE(wait_for([&] { return kept->calls.load() > 20; }));
        for (int i = 0; i < 50; ++i) {
            view->register_parameter_change_listener(transient.get());
            EXPECT_TRUE(view->is_open());
            view->unregister_parameter_change_listener(transient.get());
        }
        view->close();
        // Once close has returned no call reaches a listener, so it may go.
        int after_close = kept->calls.load();
        kept.reset();
        transient.reset();
        int pushed = pushes.load();
        wait_for([&] { return pushes.load() > pushed + 100; });
        stop = true;
        render.join();
        EXPECT_GT(after_close, 20);
        EXPECT_FALSE(view->is_open());
        EXPECT_EQ(backend->get_live_count(), 0);
        component->terminate();
    }
    window_factory::get_instance("ov_icon")->set_backend(nullptr);
}

}  // namespace
}  // namespace ov1
