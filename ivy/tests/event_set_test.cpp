// The agent's one epoll set, on socket pairs: what is ready is delivered until it is read,
// nothing reaches a descriptor once forgotten (not even one that takes its number again within
// the same pass), a hang-up without interest never wakes the loop, and the set may be
// destroyed from inside its own delivery.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "ivy/event_set.h"
#include "ivy/tests/bus_fixture.h"

using namespace ivytest;

namespace {

struct Pair {
    int ours = -1;
    int theirs = -1;
    Pair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            ours = fds[0];
            theirs = fds[1];
        }
    }
    ~Pair()
    {
        if (ours >= 0)
            ::close(ours);
        if (theirs >= 0)
            ::close(theirs);
    }
};

// Counts deliveries and runs `onReady` for each.
struct Owner : ivy::DescriptorOwner {
    int readable = 0;
    int writable = 0;
    std::function<void(int)> onReady;
    void DescriptorReady(int fd, bool r, bool w) override
    {
        readable += r;
        writable += w;
        if (onReady)
            onReady(fd);
    }
};

// Runs the event loop for `ms` (to see that nothing more comes).
void Idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(EventSet, LevelTriggeredAndWriteOnlyWhileAsked)
{
    ivy::EventSet set;
    ASSERT_TRUE(set.IsValid());
    Pair pair;
    Owner owner;
    set.Watch(pair.ours, &owner);
    ASSERT_EQ(set.SetInterest(pair.ours, true, false), 0);
    ASSERT_EQ(::send(pair.theirs, "ab", 2, 0), 2);
    // Not read: delivered again on every pass.
    ASSERT_TRUE(WaitFor([&] { return owner.readable >= 3; }));
    EXPECT_EQ(owner.writable, 0);
    char buffer[4];
    ASSERT_EQ(::recv(pair.ours, buffer, sizeof buffer, 0), 2);
    Idle(20);
    const int afterRead = owner.readable;
    Idle(50);
    EXPECT_EQ(owner.readable, afterRead) << "delivered with nothing to read";
    // Write interest: a socket with room is writable at once.
    ASSERT_EQ(set.SetInterest(pair.ours, true, true), 0);
    ASSERT_TRUE(WaitFor([&] { return owner.writable > 0; }));
    EXPECT_TRUE(set.WantsRead(pair.ours));
    EXPECT_TRUE(set.WantsWrite(pair.ours));
    set.Forget(pair.ours);
    EXPECT_FALSE(set.WantsRead(pair.ours));
    const int writes = owner.writable;
    Idle(30);
    EXPECT_EQ(owner.writable, writes) << "delivered after Forget";
}

// Two ready descriptors taken in one pass: the owner delivered first closes the other
// descriptor and puts a new socket in its number, watched by a third owner. What was taken
// for the closed descriptor reaches neither its old owner nor the new one.
TEST(EventSet, NothingReachesAForgottenDescriptorInTheSamePass)
{
    ivy::EventSet set;
    Pair first, second, fresh;
    Owner a, b, newcomer;
    Owner* closedOwner = nullptr;
    const auto closeTheOther = [&](Pair& mine, Pair& other, Owner& otherOwner) {
        char byte;
        while (::recv(mine.ours, &byte, 1, 0) > 0) {
        }
        if (closedOwner)
            return;
        closedOwner = &otherOwner;
        set.Forget(other.ours);
        // The new socket takes the closed one's number (dup2 closes the old one).
        ASSERT_EQ(::dup2(fresh.ours, other.ours), other.ours);
        set.Watch(other.ours, &newcomer);
        set.SetInterest(other.ours, true, false);  // nothing to read on it
    };
    a.onReady = [&](int) { closeTheOther(first, second, b); };
    b.onReady = [&](int) { closeTheOther(second, first, a); };
    set.Watch(first.ours, &a);
    set.Watch(second.ours, &b);
    ASSERT_EQ(set.SetInterest(first.ours, true, false), 0);
    ASSERT_EQ(set.SetInterest(second.ours, true, false), 0);
    ASSERT_EQ(::send(first.theirs, "x", 1, 0), 1);
    ASSERT_EQ(::send(second.theirs, "y", 1, 0), 1);
    // Both are ready before the loop runs, so its first pass takes both.
    ASSERT_TRUE(WaitFor([&] { return closedOwner != nullptr; }));
    Idle(30);
    EXPECT_EQ(closedOwner->readable, 0) << "delivered after Forget";
    EXPECT_EQ(newcomer.readable, 0) << "an event of the closed descriptor reached its successor";
    set.Forget(first.ours);
    set.Forget(second.ours);
}

// A peer that hangs up while we want neither to read nor to write: the descriptor is out of
// the set, so the loop sleeps (a hang-up is always reported by epoll for what is in the set).
TEST(EventSet, HangUpWithoutInterestDoesNotWakeTheLoop)
{
    ivy::EventSet set;
    Pair pair;
    Owner owner;
    set.Watch(pair.ours, &owner);
    ASSERT_EQ(set.SetInterest(pair.ours, true, false), 0);
    ASSERT_EQ(set.SetInterest(pair.ours, false, false), 0);
    ::close(pair.theirs);
    pair.theirs = -1;
    const std::uint64_t passes = set.Passes();
    Idle(50);
    EXPECT_EQ(owner.readable + owner.writable, 0);
    EXPECT_EQ(set.Passes(), passes) << "the loop woke for a descriptor nobody asked about";
    // Asking again: the hang-up is seen as readable (the read then finds the end).
    ASSERT_EQ(set.SetInterest(pair.ours, true, false), 0);
    EXPECT_TRUE(WaitFor([&] { return owner.readable > 0; }));
    set.Forget(pair.ours);
}

// An owner that destroys the set from inside the set's delivery: the pass stops there, and
// the other ready descriptor is not delivered.
TEST(EventSet, DestroyedFromInsideItsDelivery)
{
    auto set = std::make_unique<ivy::EventSet>();
    Pair first, second;
    Owner a, b;
    const auto destroy = [&](int) {
        set->Forget(first.ours);
        set->Forget(second.ours);
        set.reset();
    };
    a.onReady = destroy;
    b.onReady = destroy;
    set->Watch(first.ours, &a);
    set->Watch(second.ours, &b);
    ASSERT_EQ(set->SetInterest(first.ours, true, false), 0);
    ASSERT_EQ(set->SetInterest(second.ours, true, false), 0);
    ASSERT_EQ(::send(first.theirs, "x", 1, 0), 1);
    ASSERT_EQ(::send(second.theirs, "y", 1, 0), 1);
    ASSERT_TRUE(WaitFor([&] { return set == nullptr; }));
    Idle(20);
    EXPECT_EQ(a.readable + b.readable, 1);
}

}  // namespace
