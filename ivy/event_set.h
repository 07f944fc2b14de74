// All of an agent's descriptors (discovery socket, listening socket, links) in one epoll set,
// watched by the event loop through one notifier: the event loop's poll covers that set's
// descriptor alone, whatever the number of links, and each wake-up takes every ready
// descriptor from the set without waiting and hands it to its owner.
#pragma once

#include <QObject>

#include <cstdint>
#include <vector>

class QSocketNotifier;

namespace ivy {

// What owns a descriptor in the set: told when it is readable or writable (an error or a
// hang-up counts as both, for the interest it has).
class DescriptorOwner {
public:
    virtual void DescriptorReady(int fd, bool readable, bool writable) = 0;

protected:
    ~DescriptorOwner() = default;
};

class EventSet : public QObject {
    Q_OBJECT
public:
    explicit EventSet(QObject* parent = nullptr);
    ~EventSet() override;  // every descriptor must have been forgotten by then

    bool IsValid() const { return m_epoll >= 0; }
    // Starts watching `fd` for `owner`, with no interest yet. The set never closes it.
    void Watch(int fd, DescriptorOwner* owner);
    // What `fd` is watched for. Level-triggered: a descriptor stays ready until it is read or
    // written. With neither, the descriptor leaves the set, so that not even an error or a
    // hang-up wakes the loop for it. Returns 0, or the error of the change (nothing changed).
    int SetInterest(int fd, bool read, bool write);
    bool WantsRead(int fd) const;
    bool WantsWrite(int fd) const;
    // Stops watching `fd`; call it before closing the descriptor. Nothing already taken from
    // the set for it is delivered afterwards, even to an owner that watches the same number
    // again.
    void Forget(int fd);
    // Wake-ups handled so far (nested ones among them).
    std::uint64_t Passes() const { return m_passes; }

private:
    void onReady();

    struct Entry {
        DescriptorOwner* owner = nullptr;
        std::uint32_t generation = 0;  // changes with every Watch of this number
        bool read = false;
        bool write = false;
        bool inSet = false;
    };
    const Entry* Find(int fd) const;

    int m_epoll = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::vector<Entry> m_entries;  // by descriptor number
    std::uint32_t m_generation = 0;
    std::uint64_t m_passes = 0;
    bool* m_destroyed = nullptr;  // set when the set is destroyed inside the pass in progress
};

}  // namespace ivy
