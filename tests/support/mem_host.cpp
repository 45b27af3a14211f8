/*
 * Serves one in-memory file per MemHost to C callbacks that receive no user pointer. host_open
 * turns the number in the file name back into a State, and the other callbacks look their handle
 * up in a process-wide registry and reach the State through it. They update its counters and apply
 * the failures and lies that the setters stored there. The registry's lock guards its two maps
 * only, so calls on one host must not overlap. Destroying a host takes its id and its handles out
 * of the registry, after which lookups find nothing.
 */
#include "mem_host.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace kxtest {

namespace {

constexpr const char kNamePrefix[] = "kxtest-mem:";
constexpr int64_t kLastPosition = int64_t{KX_SEEK_FAILED} - 1; // the failure value is no position
constexpr uint8_t kScribble = 0xEE; // what a failing read leaves in the buffer

// The address of this record is the HostFile given out; the State it points back to owns it.
struct Handle {
    MemHost::State *host;
    uint32_t pos = 0;
    bool open = true;
};

} // namespace

struct MemHost::State {
    uint64_t id = 0;
    std::string name;
    std::vector<uint8_t> bytes;
    // A closed record keeps its address occupied, so a stale HostFile cannot match a newer handle
    // and is still recognised as closed.
    std::vector<std::unique_ptr<Handle>> handles; // every handle ever opened, closed ones kept

    int opens = 0, openAttempts = 0, closes = 0, openHandles = 0, reads = 0, seeks = 0;
    int misuse = 0;
    int64_t bytesRead = 0;

    int failOpens = 0;
    // Counts down with each seek that passes and then stays at 0, where every further seek fails.
    int seeksBeforeFailure = -1;      // -1: seeks do not fail
    uint32_t readCap = 0;             // 0: no cap
    int64_t readBudget = -1;          // -1: no limit on the total
    uint32_t failAt = KX_SEEK_FAILED; // reads stop short of this position...
    int failTimes = 0;                // ...this many times more (-1: always)
    bool signedRelative = false;
    MemHost::ReadLie readLie = MemHost::ReadLie::None;
    uint32_t readLieEvery = 1, readLieFrom = 0, readLieTo = KX_SEEK_FAILED, readLieCount = 0;
    MemHost::SeekLie seekLie = MemHost::SeekLie::None;
    uint32_t seekLieEvery = 1, seekLieCount = 0;
    int lies = 0;

    // Whether this read (starting at `pos`) lies: the every-th of those in the range.
    bool read_lies(uint32_t pos) {
        if (readLie == MemHost::ReadLie::None || pos < readLieFrom || pos >= readLieTo)
            return false;
        // With readLieEvery 3 the count runs 1, 2, 3 and the third read lies. The setter keeps the
        // divisor at 1 or more.
        return ++readLieCount % readLieEvery == 0;
    }
    // Asking advances the count, so host_seek asks once per seek, and only after the seek has
    // succeeded.
    bool seek_lies() {
        return seekLie != MemHost::SeekLie::None && ++seekLieCount % seekLieEvery == 0;
    }

    Handle *new_handle() {
        handles.push_back(std::make_unique<Handle>(Handle{this}));
        ++openHandles;
        return handles.back().get();
    }
};

namespace {

// Process-wide directory of live hosts and of the handles they gave out. Lookups take the lock
// shared, so hosts driven by different threads do not serialise each other's reads.
struct Registry {
    std::shared_mutex lock;
    std::unordered_map<uint64_t, MemHost::State *> hosts;
    std::unordered_map<const void *, Handle *> handles;
    // Atomic because the constructor draws its id before it takes the lock.
    std::atomic<uint64_t> nextId{1};
};

Registry &registry() {
    static Registry r;
    return r;
}

// Compares the pointer's value and never follows it, so an invented handle can be looked up too.
Handle *find_handle(HostFile f) {
    Registry &r = registry();
    std::shared_lock guard(r.lock);
    auto it = r.handles.find(f);
    return it == r.handles.end() ? nullptr : it->second;
}

MemHost::State *find_host(const char *name) {
    if (name == nullptr || std::strncmp(name, kNamePrefix, sizeof kNamePrefix - 1) != 0)
        return nullptr;
    // "kxtest-mem:12" gives 12. Text without digits gives 0, which matches no host because ids
    // start at 1.
    uint64_t id = std::strtoull(name + sizeof kNamePrefix - 1, nullptr, 10);
    Registry &r = registry();
    std::shared_lock guard(r.lock);
    auto it = r.hosts.find(id);
    return it == r.hosts.end() ? nullptr : it->second;
}

void register_handle(Handle *h) {
    Registry &r = registry();
    std::unique_lock guard(r.lock);
    r.handles[h] = h;
}

// An open handle of some host, or null (counting the misuse on the host when it is known).
Handle *live_handle(HostFile f) {
    Handle *h = find_handle(f);
    if (h != nullptr && !h->open) {
        ++h->host->misuse;
        return nullptr;
    }
    return h;
}

int32_t KXAPI host_open(const char *fileName, int32_t mode, HostFile *file) {
    MemHost::State *s = find_host(fileName);
    if (s == nullptr)
        return 0;
    ++s->openAttempts;
    // A mode other than 0 is only counted and the open goes on; a missing slot ends it.
    if (file == nullptr || mode != 0)
        ++s->misuse;
    if (file == nullptr)
        return 0;
    if (s->failOpens > 0) {
        --s->failOpens;
        return 0;
    }
    Handle *h = s->new_handle();
    // Must happen before the handle is handed out, or the first callback that uses it would not
    // find it.
    register_handle(h);
    ++s->opens;
    *file = h;
    return 1;
}

void KXAPI host_close(HostFile file) {
    Handle *h = live_handle(file);
    if (h == nullptr)
        return;
    // The record is only marked. A second close stops in live_handle, which counts a misuse and
    // leaves the other counters alone.
    h->open = false;
    --h->host->openHandles;
    ++h->host->closes;
}

uint32_t KXAPI host_read(HostFile file, void *buffer, uint32_t count) {
    Handle *h = live_handle(file);
    if (h == nullptr)
        return 0;
    MemHost::State *s = h->host;
    ++s->reads;
    if (buffer == nullptr && count > 0) {
        ++s->misuse;
        return 0;
    }
    // Decided from the starting position, before the limits below shorten the read.
    const bool lie = s->read_lies(h->pos);
    if (lie && s->readLie == MemHost::ReadLie::MinusOne) {
        // A failing read that scribbled over the buffer first: none of it is the file's.
        if (buffer != nullptr)
            std::memset(buffer, kScribble, count);
        // Returns before the position and bytesRead move, so a retry starts at the same place.
        ++s->lies;
        return 0xFFFFFFFFu;
    }
    // A seek may have gone past the end, where the subtraction would wrap; such a read has 0 bytes
    // available. From here each limit can only lower n.
    uint64_t avail = h->pos < s->bytes.size() ? s->bytes.size() - h->pos : 0;
    uint64_t n = std::min<uint64_t>(count, avail);
    if (s->readCap != 0)
        n = std::min<uint64_t>(n, s->readCap);
    // The budget can be set below what was already read. Without the floor of 0 the negative rest
    // would become a huge unsigned limit.
    if (s->readBudget >= 0)
        n = std::min<uint64_t>(n, static_cast<uint64_t>(
                                      std::max<int64_t>(0, s->readBudget - s->bytesRead)));
    // With failAt 100, a read of 32 bytes at 90 delivers 10 and uses up one failure, and the next
    // one at 100 delivers 0 and uses another. A read of 10 bytes at 90 ends exactly there and is
    // not cut.
    if (s->failTimes != 0 && h->pos <= s->failAt && n > s->failAt - h->pos) {
        n = s->failAt - h->pos;
        if (s->failTimes > 0)
            --s->failTimes;
    }
    if (n > 0)
        std::memcpy(buffer, s->bytes.data() + h->pos, n);
    h->pos += static_cast<uint32_t>(n);
    s->bytesRead += static_cast<int64_t>(n);
    if (lie) {
        ++s->lies;
        // The first lie about a request for 32 bytes answers 32 + 1 + 4096 = 4129, though the
        // position moved only by what was delivered.
        return count + 1 + static_cast<uint32_t>(s->lies % 7) * 4096u; // wraps for the largest counts
    }
    return static_cast<uint32_t>(n);
}

uint32_t KXAPI host_seek(HostFile file, uint32_t position, uint32_t origin) {
    Handle *h = live_handle(file);
    if (h == nullptr)
        return KX_SEEK_FAILED;
    MemHost::State *s = h->host;
    ++s->seeks;
    int64_t target;
    if (origin == KX_SEEK_SET) {
        target = position;
    } else if (origin == KX_SEEK_CUR) {
        // A distance of 0xFFFFFFF8 moves from 20 back to 12 when signed; otherwise it adds
        // 4294967288.
        int64_t distance = s->signedRelative ? int64_t{static_cast<int32_t>(position)}
                                             : int64_t{position};
        target = int64_t{h->pos} + distance;
    } else {
        ++s->misuse;
        return KX_SEEK_FAILED;
    }
    // Like lseek: moving past the end is fine (reads there deliver nothing), before the start
    // or beyond what a 32-bit position can say is not.
    if (target < 0 || target > kLastPosition)
        return KX_SEEK_FAILED;
    // Comes after the range check, so a seek refused for its target does not use up the countdown.
    if (s->seeksBeforeFailure == 0)
        return KX_SEEK_FAILED;
    if (s->seeksBeforeFailure > 0)
        --s->seeksBeforeFailure;
    h->pos = static_cast<uint32_t>(target);
    if (s->seek_lies()) {
        ++s->lies;
        if (s->seekLie == MemHost::SeekLie::Zero)
            return 0;
        return s->lies % 2 ? h->pos - 8 : h->pos + 4096;
    }
    return h->pos;
}

const HostIoTable kTable = {host_open, host_close, host_read, nullptr, host_seek};

} // namespace

MemHost::MemHost(std::vector<uint8_t> bytes) : state_(std::make_unique<State>()) {
    Registry &r = registry();
    state_->id = r.nextId++;
    state_->name = kNamePrefix + std::to_string(state_->id);
    state_->bytes = std::move(bytes);
    // Covers the map insertion alone; the State is complete by now, so a lookup never sees a
    // half-filled one.
    std::unique_lock guard(r.lock);
    r.hosts[state_->id] = state_.get();
}

MemHost::~MemHost() {
    Registry &r = registry();
    // Both maps are cleared under one lock, and state_ is freed only after this body, so the
    // registry never holds a pointer to freed memory.
    std::unique_lock guard(r.lock);
    r.hosts.erase(state_->id);
    for (auto &h : state_->handles)
        r.handles.erase(h.get());
}

const HostIoTable *MemHost::io() const { return &kTable; }
const char *MemHost::file_name() const { return state_->name.c_str(); }

// Injected open failures do not apply here.
HostFile MemHost::open_file() {
    Handle *h = state_->new_handle();
    register_handle(h);
    return h;
}

int MemHost::opens() const { return state_->opens; }
int MemHost::open_attempts() const { return state_->openAttempts; }
int MemHost::closes() const { return state_->closes; }
int MemHost::open_handles() const { return state_->openHandles; }
int MemHost::reads() const { return state_->reads; }
int MemHost::seeks() const { return state_->seeks; }
int64_t MemHost::bytes_read() const { return state_->bytesRead; }
int MemHost::misuse() const { return state_->misuse; }

bool MemHost::is_open(HostFile f) const {
    // Uses find_handle rather than live_handle, so a test that asks about a closed handle does not
    // add to the misuse count.
    Handle *h = find_handle(f);
    return h != nullptr && h->host == state_.get() && h->open;
}

uint32_t MemHost::position(HostFile f) const {
    Handle *h = find_handle(f);
    return h != nullptr && h->host == state_.get() && h->open ? h->pos : KX_SEEK_FAILED;
}

void MemHost::fail_opens(int n) { state_->failOpens = std::max(0, n); }
void MemHost::fail_seeks(int after) { state_->seeksBeforeFailure = after < 0 ? -1 : after; }
void MemHost::short_reads(uint32_t max) { state_->readCap = max; }
void MemHost::fail_reads_after(int64_t bytes) { state_->readBudget = bytes < 0 ? -1 : bytes; }
void MemHost::fail_reads_at(uint32_t position, int times) {
    state_->failAt = position;
    state_->failTimes = times;
}
void MemHost::signed_relative_seeks(bool on) { state_->signedRelative = on; }
void MemHost::lie_on_reads(ReadLie how, uint32_t every, uint32_t from, uint32_t to) {
    state_->readLie = how;
    state_->readLieEvery = std::max<uint32_t>(every, 1);
    state_->readLieFrom = from;
    state_->readLieTo = to;
    // Counting starts afresh with each setting, while the total in lies goes on.
    state_->readLieCount = 0;
}
void MemHost::lie_on_seeks(SeekLie how, uint32_t every) {
    state_->seekLie = how;
    state_->seekLieEvery = std::max<uint32_t>(every, 1);
    state_->seekLieCount = 0;
}
int MemHost::lies() const { return state_->lies; }
std::vector<uint8_t> &MemHost::bytes() { return state_->bytes; }

std::vector<uint8_t> with_prefix(const std::vector<uint8_t> &png, size_t prefix) {
    std::vector<uint8_t> file(prefix, 0xA5);
    file.insert(file.end(), png.begin(), png.end());
    return file;
}

} // namespace kxtest
