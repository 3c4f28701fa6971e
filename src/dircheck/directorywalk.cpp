#include "dircheck/directorywalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What "readable" and "the properties cannot be read" mean here:
// - A directory is readable when opening it for listing succeeds: the kernel
//   decides for our effective ids, with ACLs and security modules included.
// - An entry's properties (its kind, and for a directory its readability) can
//   be read only when its name can be looked up, that is when the directory
//   holding it grants search permission. So a directory that can be listed but
//   not searched makes its first visible entry, of any kind, a finding of its
//   own; so does an entry that vanished or could not be opened for another
//   reason (no descriptors left, I/O error).
// Symbolic links are never followed below the folder and never count as
// directories; FIFOs, sockets and devices are never opened.

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
constexpr std::size_t kListingChunk = 32 * 1024;

// One directory on the current path, with the part of its listing not yet visited.
struct Frame
{
    std::string name;                // as listed in the parent; empty for the folder
    int fd = -1;                     // -1 once evicted to keep the number of descriptors bounded
    std::unique_ptr<char[]> records; // raw getdents64 records
    std::size_t capacity = 0;
    std::size_t pos = 0;
    std::size_t end = 0;
    bool listed = false;     // the listing has been read to its end
    bool searchable = false; // a name lookup in it has succeeded
    bool identityKnown = false;
    dev_t dev = 0;
    ino_t ino = 0;
};

class Walker
{
public:
    Walker(const std::atomic<bool>* cancel, bool kindsListed, const DirectoryWalk::FindingHandler& onFinding)
        : m_cancel(cancel)
        , m_kindsListed(kindsListed)
        , m_onFinding(onFinding)
    {
    }
    ~Walker();
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    DirectoryWalk::Finding run(const QByteArray& folder);

private:
    using Outcome = DirectoryWalk::Outcome;

    bool cancelled() const { return m_cancel && m_cancel->load(std::memory_order_relaxed); }
    static const dirent64* next(Frame& frame);
    static bool isSearchable(Frame& frame);
    void push(const char* name, int fd);
    void pop();
    void evictOldest();
    void drainAndClose(Frame& frame);
    void restore(std::size_t index, int childFd);
    int reopenByNames(std::size_t index) const;
    DirectoryWalk::Finding finding(Outcome outcome, const char* name) const;
    // Notes a finding; true when the walk is to stop there.
    bool found(Outcome outcome, const char* name, int error);
    // Notes a finding whose cause is the directory's own search permission, which every further
    // entry of it would repeat, and passes over the rest of its listing; true to stop.
    bool foundInUnsearchable(Frame& dir, const char* name, int error);

    const std::atomic<bool>* m_cancel;
    const bool m_kindsListed;
    const DirectoryWalk::FindingHandler& m_onFinding;
    std::optional<DirectoryWalk::Finding> m_first;
    QByteArray m_base;
    std::vector<Frame> m_frames;
    int m_open = 0;
    std::size_t m_evictFrom = 1; // frames in [1, m_evictFrom) are closed
};

Walker::~Walker()
{
    for (const Frame& frame : m_frames)
        if (frame.fd >= 0)
            ::close(frame.fd);
}

bool sameDirectory(int fd, const Frame& frame)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && st.st_dev == frame.dev && st.st_ino == frame.ino;
}

DirectoryWalk::Finding Walker::run(const QByteArray& folder)
{
    if (folder.contains('\0'))
        return {Outcome::CannotStart, {}, EINVAL};
    // The folder itself may be a symbolic link: the user chose it by that name.
    const int rootFd = ::open(folder.constData(), kDirFlags);
    if (rootFd < 0)
        return {Outcome::CannotStart, {}, errno};

    m_base = folder;
    while (m_base.endsWith('/'))
        m_base.chop(1); // "/" becomes "", so entries print as "/name"
    m_frames.emplace_back();
    m_frames.back().fd = rootFd;
    m_open = 1;

    while (!m_frames.empty() && !cancelled()) {
        Frame& dir = m_frames.back();
        const dirent64* entry = next(dir);
        if (!entry) {
            pop();
            continue;
        }
        const char* name = entry->d_name;
        if (name[0] == '.')
            continue; // hidden: neither tested nor entered

        unsigned char type = m_kindsListed ? entry->d_type : static_cast<unsigned char>(DT_UNKNOWN);
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                const int error = errno;
                if (isSearchable(dir) ? found(Outcome::CannotExamine, name, error)
                                      : foundInUnsearchable(dir, name, error))
                    return *m_first;
                continue;
            }
            dir.searchable = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type != DT_DIR) {
            if (!isSearchable(dir) && foundInUnsearchable(dir, name, EACCES))
                return *m_first;
            continue;
        }

        const int child = ::openat(dir.fd, name, kDirFlags | O_NOFOLLOW);
        if (child >= 0) {
            dir.searchable = true;
            push(name, child);
            continue;
        }
        const int error = errno;
        if (error == ENOTDIR || error == ELOOP)
            continue; // replaced by a non-directory since it was listed
        // EACCES also comes from a parent we may not search; only then is it
        // about the entry's properties rather than the directory itself.
        const bool searchable = isSearchable(dir);
        if ((error == EACCES || error == EPERM) && searchable) {
            if (found(Outcome::Unreadable, name, error))
                return *m_first;
        } else if (searchable ? found(Outcome::CannotExamine, name, error)
                              : foundInUnsearchable(dir, name, error)) {
            return *m_first;
        }
    }
    return m_first.value_or(DirectoryWalk::Finding{Outcome::Clean, {}});
}

bool Walker::found(Outcome outcome, const char* name, int error)
{
    DirectoryWalk::Finding here = finding(outcome, name);
    here.error = error;
    if (!m_first)
        m_first = here;
    return !m_onFinding || !m_onFinding(here);
}

bool Walker::foundInUnsearchable(Frame& dir, const char* name, int error)
{
    if (found(Outcome::CannotExamine, name, error))
        return true;
    dir.pos = dir.end;
    dir.listed = true;
    return false;
}

const dirent64* Walker::next(Frame& frame)
{
    while (frame.pos >= frame.end) {
        if (frame.listed)
            return nullptr;
        if (frame.capacity < kListingChunk) {
            frame.records.reset(new char[kListingChunk]);
            frame.capacity = kListingChunk;
        }
        const ssize_t n = ::getdents64(frame.fd, frame.records.get(), frame.capacity);
        if (n <= 0) {
            // A listing error ends this directory quietly, like the end of its listing.
            frame.listed = true;
            frame.records.reset();
            frame.capacity = 0;
            return nullptr;
        }
        frame.pos = 0;
        frame.end = static_cast<std::size_t>(n);
    }
    const auto* entry = reinterpret_cast<const dirent64*>(frame.records.get() + frame.pos);
    frame.pos += entry->d_reclen;
    return entry;
}

bool Walker::isSearchable(Frame& frame)
{
    // Looking up "." needs search permission on the directory, as any name does.
    if (!frame.searchable)
        frame.searchable = ::faccessat(frame.fd, ".", X_OK, AT_EACCESS) == 0;
    return frame.searchable;
}

void Walker::push(const char* name, int fd)
{
    m_frames.emplace_back();
    m_frames.back().name = name;
    m_frames.back().fd = fd;
    if (++m_open > DirectoryWalk::maxOpenDirectories)
        evictOldest();
}

void Walker::pop()
{
    const std::size_t top = m_frames.size() - 1;
    const int fd = m_frames[top].fd;
    if (top >= 1 && m_frames[top - 1].fd < 0)
        restore(top - 1, fd);
    if (fd >= 0) {
        ::close(fd);
        --m_open;
    }
    m_frames.pop_back();
    m_evictFrom = std::max<std::size_t>(1, std::min(m_evictFrom, m_frames.size()));
}

// Closes the shallowest open directory below the folder. Deep walks keep the
// folder and the directories nearest the current one open; the rest are
// reopened on the way back up.
void Walker::evictOldest()
{
    for (std::size_t i = m_evictFrom; i + 1 < m_frames.size(); ++i) {
        if (m_frames[i].fd >= 0) {
            drainAndClose(m_frames[i]);
            m_evictFrom = i + 1;
            return;
        }
    }
}

// Reads the rest of the listing into memory, so that the directory's position
// survives closing it without relying on seek cookies.
void Walker::drainAndClose(Frame& frame)
{
    std::size_t length = frame.end - frame.pos;
    std::size_t capacity = length + kListingChunk;
    std::unique_ptr<char[]> records(new char[capacity]);
    if (length > 0)
        std::memcpy(records.get(), frame.records.get() + frame.pos, length);
    while (!frame.listed) {
        if (capacity - length < kListingChunk) {
            capacity *= 2;
            std::unique_ptr<char[]> grown(new char[capacity]);
            std::memcpy(grown.get(), records.get(), length);
            records = std::move(grown);
        }
        const ssize_t n = ::getdents64(frame.fd, records.get() + length, capacity - length);
        if (n <= 0)
            frame.listed = true;
        else
            length += static_cast<std::size_t>(n);
    }
    struct stat st;
    if (::fstat(frame.fd, &st) == 0) {
        frame.identityKnown = true;
        frame.dev = st.st_dev;
        frame.ino = st.st_ino;
    }
    ::close(frame.fd);
    frame.fd = -1;
    --m_open;
    frame.records = std::move(records);
    frame.capacity = capacity;
    frame.pos = 0;
    frame.end = length;
}

// Reopens an evicted directory when the walk climbs back into it: through the
// child's "..", which costs one call however deep we are, or by names from the
// nearest open ancestor when that fails or lands elsewhere (a moved tree, a
// child we may not search).
void Walker::restore(std::size_t index, int childFd)
{
    Frame& frame = m_frames[index];
    int fd = -1;
    if (childFd >= 0 && frame.identityKnown) {
        fd = ::openat(childFd, "..", kDirFlags);
        if (fd >= 0 && !sameDirectory(fd, frame)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        fd = reopenByNames(index);
    if (fd < 0) {
        // The directory is gone or changed: its remaining entries cannot be
        // reached, which counts as a listing error.
        frame.pos = frame.end;
        frame.listed = true;
        return;
    }
    frame.fd = fd;
    ++m_open;
    m_evictFrom = std::min(m_evictFrom, index);
}

int Walker::reopenByNames(std::size_t index) const
{
    std::size_t ancestor = index;
    while (m_frames[--ancestor].fd < 0) {
    } // the folder (index 0) is always open
    int fd = m_frames[ancestor].fd;
    bool owned = false;
    for (std::size_t i = ancestor + 1; i <= index; ++i) {
        const int next = ::openat(fd, m_frames[i].name.c_str(), kDirFlags | O_NOFOLLOW);
        if (owned)
            ::close(fd);
        if (next < 0)
            return -1;
        fd = next;
        owned = true;
    }
    const Frame& frame = m_frames[index];
    if (frame.identityKnown && !sameDirectory(fd, frame)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The path is built only here, from the names on the stack.
DirectoryWalk::Finding Walker::finding(Outcome outcome, const char* name) const
{
    QByteArray path = m_base;
    for (std::size_t i = 1; i < m_frames.size(); ++i) {
        path += '/';
        path += QByteArrayView(m_frames[i].name.data(), qsizetype(m_frames[i].name.size()));
    }
    path += '/';
    path += QByteArrayView(name, qsizetype(std::strlen(name)));
    return {outcome, path, 0};
}

} // namespace

DirectoryWalk::Finding DirectoryWalk::run(const QByteArray& folder, const std::atomic<bool>* cancel,
                                          EntryKinds kinds, const FindingHandler& onFinding)
{
    Walker walker(cancel, kinds == EntryKinds::FromListing, onFinding);
    return walker.run(folder);
}
