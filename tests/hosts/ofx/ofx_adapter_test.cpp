// The adapter's own code against a host instance of the real bundle: values
// the component changed itself go back to the host, as keys at the frame's
// time when the host parameter is animated, smallest index first.
#include <malloc.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "effect/sorvane.h"
#include "framework/localized_text.h"
#include "hosts/ofx/adapter.h"
#include "hosts/ofx/ofx_host_interface.h"
#include "tests/hosts/ofx/ofx_env.h"
#include "tests/support/log_capture.h"

namespace sorvane::ofx_testing {
namespace {

constexpr double no_time = std::numeric_limits<double>::quiet_NaN();

void change_in_plugin(ov1::icomponent_v1& component, const char* name, float value) {
  auto p = std::dynamic_pointer_cast<ov1::cparameter_continuous_v1>(component.get_parameter(std::string(name)));
  ASSERT_TRUE(p) << name;
  p->set_value(value, false);
}

using sorvane_testing::log_capture;

// Bytes the allocator has handed out and not had back, small and large.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

class ofx_adapter_test : public ofx_test {
 protected:
  void SetUp() override { ASSERT_TRUE(ov1::ofx::fetch_host_suites(h.record())); }
  std::shared_ptr<ov1::icomponent_v1> component = ov1::ofx::make_component();
};

TEST_F(ofx_adapter_test, ChangedParametersGoBackAsKeysWhenAnimated) {
  auto inst = make_instance();
  inst->set_double("Angle", 10.0, 1.0);
  inst->set_double("Angle", 20.0, 9.0);
  inst->clear_plugin_writes();

  struct write_case {
    double time;
    bool angle_keyed;
  };
  for (const write_case& c : {write_case{5.0, true}, write_case{no_time, false}}) {
    SCOPED_TRACE(c.time);
    // Changed in reverse index order; written smallest index first.
    change_in_plugin(*component, "Luminance", 150.0f);
    change_in_plugin(*component, "Angle", 45.0f);
    ov1::ofx::WriteDirtyParamsToHost(c.time, inst->handle(), component);
    const auto writes = inst->plugin_writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].name, "Angle");
    EXPECT_EQ(writes[0].value.numbers[0], 45.0);
    EXPECT_EQ(writes[0].time.has_value(), c.angle_keyed);
    if (c.angle_keyed) {
      EXPECT_EQ(*writes[0].time, 5.0);
    }
    EXPECT_EQ(writes[1].name, "Luminance");
    EXPECT_EQ(writes[1].value.numbers[0], 150.0);
    EXPECT_FALSE(writes[1].time.has_value()) << "Luminance has no keys";
    inst->clear_plugin_writes();

    // Nothing changed since: nothing written.
    ov1::ofx::WriteDirtyParamsToHost(c.time, inst->handle(), component);
    EXPECT_TRUE(inst->plugin_writes().empty());
  }
  EXPECT_EQ(inst->num_keys("Angle"), 3u);
  EXPECT_EQ(inst->get_double("Angle", 5.0), 45.0);
  EXPECT_EQ(inst->get_double("Luminance"), 150.0);

  // Host values into the component are changes by the host: nothing to write back.
  ov1::ofx::SetAllParamsToComponent(9.0, inst->handle(), component);
  EXPECT_TRUE(inst->plugin_writes().empty());
  auto angle = std::dynamic_pointer_cast<ov1::cparameter_continuous_v1>(component->get_parameter(std::string("Angle")));
  EXPECT_EQ(angle->get_value(), 20.0f);
}

TEST_F(ofx_adapter_test, HostObjectKeepsDirtyIndicesInOrderOnce) {
  auto host = std::dynamic_pointer_cast<ov1::ofx_host_interface>(component->get_host());
  ASSERT_TRUE(host);
  EXPECT_EQ(host->get_type(), 6u);
  EXPECT_EQ(host->get_name(), "OFX Host");
  EXPECT_EQ(host->pop_dirty_param(), -1);
  auto uid_of = [&](int i) { return component->get_parameter(i)->get_uid(); };
  for (ov1::uid id : {uid_of(4), uid_of(1), uid_of(4), ov1::uid(12345)})
    host->notify(ov1::event{ov1::event_param_changed, id, {}, {}});
  host->notify(ov1::event{ov1::event_param_changed_by_host, uid_of(2), {}, {}});
  EXPECT_EQ(host->pop_dirty_param(), 1);
  EXPECT_EQ(host->pop_dirty_param(), 4);
  EXPECT_EQ(host->pop_dirty_param(), -1);

  struct locale_case {
    const char* locale;
    ov1::language_id language;
  };
  for (const auto& c : {locale_case{"en_US.UTF-8", ov1::language_id::en}, locale_case{"de_DE.UTF-8", ov1::language_id::de},
                        locale_case{"fr_FR", ov1::language_id::en}, locale_case{"", ov1::language_id::en},
                        locale_case{"de", ov1::language_id::de}})
    EXPECT_EQ(ov1::language_of_locale_name(c.locale), c.language) << c.locale;
}

// DestroyInstance drops the instance's entry, and with it the component and
// its host object; a render of the destroyed instance names its token.
TEST_F(ofx_adapter_test, DestroyInstanceReleasesTheComponent) {
  auto& registry = ov1::ofx::instance_registry::get();
  const std::size_t before = registry.size();
  auto inst = p->new_instance();  // the host's instance; this adapter creates it
  ASSERT_EQ(ov1::ofx::create_instance(inst->handle()), kOfxStatOK);
  void* data = ov1::ofx::instance_data_pointer(inst->handle());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(registry.size(), before + 1);
  std::weak_ptr<ov1::icomponent_v1> component;
  std::weak_ptr<ov1::ihost_v1> host;
  uint64_t token = 0;
  {
    const auto entry = registry.find(data);
    ASSERT_TRUE(entry.component);
    component = entry.component;
    host = entry.component->get_host();
    token = entry.data->token;
  }
  ASSERT_FALSE(host.expired());

  EXPECT_EQ(ov1::ofx::destroy_instance(inst->handle()), kOfxStatOK);
  EXPECT_EQ(registry.size(), before);
  EXPECT_TRUE(component.expired());
  EXPECT_TRUE(host.expired());

  log_capture log;
  EXPECT_EQ(ov1::ofx::RenderAction(inst->handle(), nullptr), kOfxStatFailed);
  const auto lines = log.taken();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Component not found! Token was " + std::to_string(token)),
            lines.end());
  // Destroyed again, or never created: nothing changes.
  EXPECT_EQ(ov1::ofx::destroy_instance(inst->handle()), kOfxStatOK);
  EXPECT_EQ(registry.size(), before);
}

// Each instance holds megabytes of state; many created and destroyed leave
// the heap where a few left it.
TEST_F(ofx_adapter_test, MemoryStaysFlatOverManyInstances) {
  auto cycle = [&] {
    auto inst = p->new_instance();
    ASSERT_EQ(ov1::ofx::create_instance(inst->handle()), kOfxStatOK);
    ASSERT_EQ(ov1::ofx::destroy_instance(inst->handle()), kOfxStatOK);
  };
  for (int i = 0; i < 3; ++i) cycle();
  const std::size_t settled = heap_in_use();
  if (settled == 0) GTEST_SKIP() << "the allocator gives no figures";
  for (int i = 0; i < 30; ++i) cycle();
  // One leaked instance is over 4 MB; thirty would be 130.
  EXPECT_LT(heap_in_use(), settled + 2 * 1024 * 1024);
}

}  // namespace
}  // namespace sorvane::ofx_testing
