// Timers of the kit. They fire on the kit's thread from the frame's idle
// passes, which the window's event pump runs (and CFrame::idle), never from
// another thread. The kit's clock can be replaced for tests.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/toolkit/cbaseobject.h"

namespace VSTGUI {

// Milliseconds of the kit's clock (steady).
uint64_t getPlatformTime();
// Replaces the clock; an empty function restores the steady clock.
void setPlatformTimeSource(std::function<uint64_t()> source);

class CVSTGUITimer : public CBaseObject {
public:
    static constexpr IdStringPtr kMsgTimer = "timer fired";

    // Sends kMsgTimer to `timerObject` (not remembered: it must outlive the
    // timer or stop it) every `fireTime` ms.
    CVSTGUITimer(CBaseObject* timerObject, uint32_t fireTime = 100, bool doStart = false);
    CVSTGUITimer(std::function<void(CVSTGUITimer*)> callback, uint32_t fireTime = 100, bool doStart = true);
    ~CVSTGUITimer() override;

    // The first firing comes one full period after start.
    bool start();
    bool stop();
    bool isRunning() const { return running; }
    bool setFireTime(uint32_t ms);
    uint32_t getFireTime() const { return fireTime; }

    // Fires every running timer whose time has come (once each per call).
    static void fireDueTimers();
    // Milliseconds until the next running timer is due; -1 for none.
    static int64_t getTimeToNextFire();

private:
    void fire();
    CBaseObject* timerObject = nullptr;
    std::function<void(CVSTGUITimer*)> callback;
    uint32_t fireTime;
    uint64_t nextFire = 0;
    bool running = false;
};

}  // namespace VSTGUI
