#pragma once

namespace qorv::platform {

// Gives up, for this process only, the privilege of putting threads under real-time scheduling
// (the effective CAP_SYS_NICE a program run as root has). WebKit moves some of its IPC threads
// under SCHED_RR whenever it may; such a thread spinning on an allocator lock held by an ordinary
// thread on the same CPU keeps that thread from running, and start-up stalls for half a second.
// Programs it starts get their capabilities afresh when they are executed. Call it while this is
// the only thread: later threads inherit the change, earlier ones keep their own.
void forgo_realtime_scheduling();

}  // namespace qorv::platform
