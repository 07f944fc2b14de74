#include "ivy/event_set.h"

#include <QSocketNotifier>

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace ivy {

namespace {
constexpr int kEventsPerPass = 64;  // more wait for the next pass (the set stays readable)

std::uint64_t Key(int fd, std::uint32_t generation)
{
    return (std::uint64_t{generation} << 32) | static_cast<std::uint32_t>(fd);
}
}  // namespace

EventSet::EventSet(QObject* parent) : QObject(parent), m_epoll(::epoll_create1(EPOLL_CLOEXEC))
{
    if (m_epoll < 0)
        return;
    m_notifier = new QSocketNotifier(m_epoll, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &EventSet::onReady);
}

EventSet::~EventSet()
{
    if (m_destroyed)
        *m_destroyed = true;  // a pass in progress stops
    if (m_epoll < 0)
        return;
    m_notifier->setEnabled(false);
    ::close(m_epoll);
}

const EventSet::Entry* EventSet::Find(int fd) const
{
    if (fd < 0 || static_cast<size_t>(fd) >= m_entries.size() || !m_entries[fd].owner)
        return nullptr;
    return &m_entries[fd];
}

void EventSet::Watch(int fd, DescriptorOwner* owner)
{
    if (fd < 0)
        return;
    if (static_cast<size_t>(fd) >= m_entries.size())
        m_entries.resize(static_cast<size_t>(fd) + 1);
    Entry& entry = m_entries[fd];
    entry = Entry{};
    entry.owner = owner;
    entry.generation = ++m_generation;
}

int EventSet::SetInterest(int fd, bool read, bool write)
{
    if (fd < 0 || static_cast<size_t>(fd) >= m_entries.size() || !m_entries[fd].owner)
        return EBADF;
    Entry& entry = m_entries[fd];
    if (entry.read == read && entry.write == write)
        return 0;  // the common case costs no system call
    if (!read && !write) {
        if (entry.inSet && ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr) != 0)
            return errno;
        entry.inSet = entry.read = entry.write = false;
        return 0;
    }
    epoll_event event{};
    event.events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    event.data.u64 = Key(fd, entry.generation);
    if (::epoll_ctl(m_epoll, entry.inSet ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0)
        return errno;
    entry.inSet = true;
    entry.read = read;
    entry.write = write;
    return 0;
}

bool EventSet::WantsRead(int fd) const
{
    const Entry* entry = Find(fd);
    return entry && entry->read;
}

bool EventSet::WantsWrite(int fd) const
{
    const Entry* entry = Find(fd);
    return entry && entry->write;
}

void EventSet::Forget(int fd)
{
    if (fd < 0 || static_cast<size_t>(fd) >= m_entries.size() || !m_entries[fd].owner)
        return;
    Entry& entry = m_entries[fd];
    if (entry.inSet)
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    entry.owner = nullptr;
    entry.inSet = entry.read = entry.write = false;
}

// Takes what is ready without waiting and hands each descriptor to its owner. An owner may
// forget descriptors, watch new ones, run an event loop of its own (a nested pass) or destroy
// the set; what was taken for a descriptor forgotten or watched anew is dropped, and after a
// nested pass the rest of this one is left: whatever is still ready wakes the loop again.
void EventSet::onReady()
{
    epoll_event events[kEventsPerPass];
    int ready = 0;
    do {
        ready = ::epoll_wait(m_epoll, events, kEventsPerPass, 0);
    } while (ready < 0 && errno == EINTR);
    const std::uint64_t pass = ++m_passes;
    bool destroyed = false;
    bool* const outer = m_destroyed;
    m_destroyed = &destroyed;
    for (int i = 0; i < ready; ++i) {
        const int fd = static_cast<int>(events[i].data.u64 & 0xffffffffu);
        const auto generation = static_cast<std::uint32_t>(events[i].data.u64 >> 32);
        const Entry* entry = Find(fd);
        if (!entry || entry->generation != generation)
            continue;
        const std::uint32_t what = events[i].events;
        const bool failed = what & (EPOLLERR | EPOLLHUP);
        const bool readable = entry->read && (failed || (what & EPOLLIN));
        const bool writable = entry->write && (failed || (what & EPOLLOUT));
        if (!readable && !writable)
            continue;
        entry->owner->DescriptorReady(fd, readable, writable);
        if (destroyed) {
            if (outer)
                *outer = true;  // the passes this one is nested in stop too
            return;
        }
        if (m_passes != pass)
            break;
    }
    m_destroyed = outer;
}

}  // namespace ivy
