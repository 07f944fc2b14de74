// The weight file under faults: files missing, too short or changed between the caller's
// check and the read, directories and special files at the file's name, a directory that
// cannot be written, a full file system, a write cut short. In every case the network and
// the previous file stay as they were, no temporary file is left behind, and the error names
// the file and the cause. The file's format and round trip are in weight_file_test.cpp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "net/neural_network.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileBytes = 8052;  // 2013 weights of a 32-32-29 network

std::vector<char> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Every name under `dir`, folders included, relative to it.
std::vector<std::string> AllNames(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.push_back(entry.path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

// What `dir` holds: every name under it with the bytes of its regular files, the target of
// its links and the kind of anything else (links are not followed, FIFOs not opened).
std::map<std::string, std::string> Contents(const fs::path& dir)
{
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const fs::file_status status = entry.symlink_status();
        std::string& held = contents[entry.path().lexically_relative(dir).string()];
        if (fs::is_regular_file(status)) {
            const std::vector<char> bytes = ReadBytes(entry.path());
            held = "file: " + std::string(bytes.begin(), bytes.end());
        } else if (fs::is_symlink(status)) {
            held = "link to " + fs::read_symlink(entry.path()).string();
        } else {
            held = "kind " + std::to_string(static_cast<int>(status.type()));
        }
    }
    return contents;
}

// Runs `op` with files limited to `limit` bytes, as a full disk would fail the write; works
// as root too.
void WithFileSizeLimit(rlim_t limit, const std::function<void()>& op)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = limit;
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    struct CRestore {
        ~CRestore()
        {
            ::setrlimit(RLIMIT_FSIZE, &limits);
            std::signal(SIGXFSZ, handler);
        }
        rlimit limits;
        decltype(previousHandler) handler;
    } restore{saved, previousHandler};
    op();
}

// Enters a mount namespace of this process's own (once), so that tmpfs mounts made by a
// test are invisible outside it and vanish with it. Needs root, or an unprivileged user
// namespace; returns false when neither is available.
bool PrivateMountNamespace()
{
    static const bool entered = [] {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (uid == 0) {
            if (unshare(CLONE_NEWNS) != 0)
                return false;
        } else {
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return false;
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        // Keep our mounts from propagating back to the parent namespace.
        return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    return entered;
}

// A network with distinct weights (and work vectors), and a directory for the file: a fresh
// one for every row of a table (NewDirectory).
class WeightFileFault : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string root = (fs::temp_directory_path() / "plimo-weight-fault-XXXXXX").string();
        ASSERT_NE(mkdtemp(root.data()), nullptr);
        m_root = root;
        for (size_t i = 0; i < m_net.m_weights.size(); ++i)
            m_net.m_weights[i] = static_cast<float>(i) * 0.001f - 1.0f;
        m_net.m_changes.assign(m_net.m_weights.size(), 0.5f);
        m_net.m_deltas.assign(m_net.NeuronCount(), 0.25f);
        m_before = m_net;
        NewDirectory();
    }

    void TearDown() override
    {
        Unmount();
        for (const auto& entry : fs::directory_iterator(m_root))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(m_root);
    }

    // A fresh empty m_dir, with m_path = m_dir/test.dat.
    void NewDirectory()
    {
        Unmount();
        m_dir = m_root / std::to_string(m_directories++);
        fs::create_directory(m_dir);
        m_path = (m_dir / "test.dat").string();
    }

    void Unmount()
    {
        if (m_mounted)
            umount2(m_dir.c_str(), MNT_DETACH);
        m_mounted = false;
    }

    // Mounts a tmpfs of `bytes` on m_dir; false (row to be skipped) if the process cannot
    // have a mount namespace of its own.
    bool MountTmpfs(size_t bytes)
    {
        if (!PrivateMountNamespace())
            return false;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (mount("tmpfs", m_dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return false;
        m_mounted = true;
        return true;
    }

    // Writes the previous weight file: the same network with every weight negated.
    void WritePreviousFile()
    {
        CNeuralNetwork other(3, 32, 32, 29);
        for (size_t i = 0; i < other.m_weights.size(); ++i)
            other.m_weights[i] = -m_net.m_weights[i];
        other.SaveWeights(m_path);
        ASSERT_EQ(fs::file_size(m_path), kFileBytes);
    }

    // Runs `op`, which must throw CWeightFileError naming m_path and `cause`; then the
    // network (weights, work vectors, shape) and everything in m_dir must be unchanged.
    void ExpectFailureChangesNothing(const std::function<void()>& op, const std::string& cause)
    {
        const std::map<std::string, std::string> contents = Contents(m_dir);
        try {
            op();
            ADD_FAILURE() << "no error was raised";
        } catch (const CWeightFileError& e) {
            EXPECT_EQ(e.Path(), m_path);
            EXPECT_TRUE(Contains(e.what(), m_path)) << e.what();
            EXPECT_FALSE(cause.empty());
            EXPECT_TRUE(Contains(e.Reason(), cause)) << "reason: " << e.Reason();
        }
        EXPECT_EQ(m_net.m_weights, m_before.m_weights) << "a weight changed";
        EXPECT_EQ(m_net.m_changes, m_before.m_changes);
        EXPECT_EQ(m_net.m_deltas, m_before.m_deltas);
        EXPECT_EQ(m_net.m_layers, m_before.m_layers);
        EXPECT_EQ(Contents(m_dir), contents) << "a file changed, was left behind or removed";
    }

    // One row of a fault table: `arrange` makes what stands at m_path (false: it cannot be
    // made here, the row is skipped); the load or save must then fail with `cause`.
    struct FaultCase {
        const char* label;
        std::function<bool()> arrange;
        std::string cause;
        std::function<void(const std::function<void()>&)> around = {};  // runs the operation
        std::function<void()> after = {};                                // more checks
    };

    void RunFaultTable(const std::vector<FaultCase>& cases, const std::function<void()>& op)
    {
        for (const FaultCase& c : cases) {
            SCOPED_TRACE(c.label);
            NewDirectory();
            if (!c.arrange()) {
                std::printf("row \"%s\" not run: it cannot be made here\n", c.label);
                continue;
            }
            if (c.around)
                ExpectFailureChangesNothing([&] { c.around(op); }, c.cause);
            else
                ExpectFailureChangesNothing(op, c.cause);
            if (c.after)
                c.after();
        }
    }

    CNeuralNetwork m_net{3, 32, 32, 29};
    CNeuralNetwork m_before{3, 32, 32, 29};
    fs::path m_root;
    fs::path m_dir;
    std::string m_path;
    int m_directories = 0;
    bool m_mounted = false;
};

TEST_F(WeightFileFault, FailedLoadChangesNothingAndNamesFileAndReason)
{
    auto file = [&](size_t size) {
        return [this, size] {
            WriteBytes(m_path, std::vector<char>(size, 0x11));
            return true;
        };
    };
    // The caller checked the file (it exists and has the right size), then something changed
    // it before LoadWeights read it.
    auto changedAfterTheCheck = [&](std::function<void(const fs::path&)> change) {
        return [this, change] {
            WritePreviousFile();
            EXPECT_TRUE(fs::is_regular_file(m_path));
            EXPECT_EQ(fs::file_size(m_path), kFileBytes);
            change(m_path);
            return true;
        };
    };
    const std::vector<FaultCase> cases = {
        {"missing", [] { return true; }, std::strerror(ENOENT)},
        {"empty", file(0), "too short: 0 bytes, 8052 needed"},
        {"one weight", file(4), "too short: 4 bytes, 8052 needed"},
        {"one byte short", file(kFileBytes - 1), "too short: 8051 bytes, 8052 needed"},
        {"a directory with a file inside",
         [&] {
             fs::create_directory(m_path);
             WriteBytes(fs::path(m_path) / "keep", {'k'});
             return true;
         },
         "is a directory"},
        {"removed after the check",
         changedAfterTheCheck([](const fs::path& p) { fs::remove(p); }), std::strerror(ENOENT)},
        {"truncated to 0 bytes after the check",
         changedAfterTheCheck([](const fs::path& p) { fs::resize_file(p, 0); }),
         "too short: 0 bytes"},
        {"replaced by a shorter file after the check",
         changedAfterTheCheck([](const fs::path& p) {
             WriteBytes(p.string() + ".new", std::vector<char>(100, 0));
             fs::rename(p.string() + ".new", p);
         }),
         "too short: 100 bytes"},
        {"replaced by a directory after the check",
         changedAfterTheCheck([](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         }),
         "directory"},
        // Refused without waiting for a writer: a blocking open would hang the test.
        {"a FIFO", [&] { return ::mkfifo(m_path.c_str(), 0600) == 0; },
         "is a FIFO, not a regular file"},
        {"a link to /dev/zero (8052 zero bytes to read)",
         [&] {
             fs::create_symlink("/dev/zero", m_path);
             return true;
         },
         "is a character device"},
    };
    RunFaultTable(cases, [&] { m_net.LoadWeights(m_path); });
}

TEST_F(WeightFileFault, FailedSaveKeepsThePreviousFileAndNamesFileAndReason)
{
    const std::vector<FaultCase> cases = {
        {"missing directory",
         [&] {
             m_path = (m_dir / "no-such-dir" / "test.dat").string();
             return true;
         },
         std::strerror(ENOENT)},
        {"a directory in the way, with a file inside",
         [&] {
             fs::create_directories(fs::path(m_path) / "inside");
             WriteBytes(fs::path(m_path) / "keep", {'k'});
             return true;
         },
         "is a directory, not a regular file"},
        {"write cut short by a file size limit",
         [&] {
             WriteBytes(m_path, std::vector<char>(kFileBytes, '\x42'));
             return true;
         },
         std::strerror(EFBIG),
         [](const std::function<void()>& op) { WithFileSizeLimit(100, op); }},
        // As root, permissions are not checked: a read-only file system is unwritable then.
        {"read-only file system",
         [&] {
             if (!MountTmpfs(64 * 1024))
                 return false;
             WritePreviousFile();
             const int remounted =
                 mount(nullptr, m_dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
             EXPECT_EQ(remounted, 0) << std::strerror(errno);
             return true;
         },
         std::strerror(EROFS)},
        {"directory without write permission",
         [&] {
             if (geteuid() == 0)
                 return false;
             WritePreviousFile();
             fs::permissions(m_dir, fs::perms::owner_read | fs::perms::owner_exec);
             return true;
         },
         std::strerror(EACCES)},
        {"full file system",
         [&] {
             if (!MountTmpfs(16 * 1024))
                 return false;
             WritePreviousFile();
             std::ofstream filler(m_dir / "filler", std::ios::binary);  // every block left
             const std::vector<char> block(4096, 'x');
             while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
                    filler.flush())
                 ;
             return true;
         },
         std::strerror(ENOSPC), {},
         [&] {  // once there is room again, the same save goes through
             fs::remove(m_dir / "filler");
             m_net.SaveWeights(m_path);
             EXPECT_EQ(ReadBytes(m_path).size(), kFileBytes);
             EXPECT_EQ(AllNames(m_dir), std::vector<std::string>{"test.dat"});
         }},
    };
    RunFaultTable(cases, [&] { m_net.SaveWeights(m_path); });
}

// A file saved and removed over and over while another thread loads it: every load either
// takes the whole new network or fails and leaves the old one; none sees half a file.
TEST_F(WeightFileFault, LoadRacingSaveAndRemove)
{
    CNeuralNetwork writer(3, 32, 32, 29);
    for (size_t i = 0; i < writer.m_weights.size(); ++i)
        writer.m_weights[i] = static_cast<float>(i) * -0.002f + 0.5f;
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            writer.SaveWeights(m_path);
            fs::remove(m_path);
        }
    });
    int loaded = 0;
    int failed = 0;
    for (int round = 0; round < 2000; ++round) {
        CNeuralNetwork reader(3, 32, 32, 29);
        reader.m_weights = m_before.m_weights;
        try {
            reader.LoadWeights(m_path);
            ++loaded;
            ASSERT_EQ(reader.m_weights, writer.m_weights) << "round " << round;
        } catch (const CWeightFileError& e) {
            ++failed;
            ASSERT_EQ(reader.m_weights, m_before.m_weights)
                << "round " << round << ": " << e.what();
        }
    }
    stop = true;
    churn.join();
    RecordProperty("loaded", loaded);
    RecordProperty("failed", failed);
}

// What stands at the file's name when saving: links are written through (the link stays,
// its final target gets the weights); anything that is not a regular file is refused and
// stays what it was.
TEST_F(WeightFileFault, SaveThroughLinksAndNeverOverSpecialFiles)
{
    struct Case {
        const char* label;
        std::function<bool(const fs::path& dir)> make;  // false: cannot be made here, skip
        const char* target;  // file that must hold the weights, or nullptr: refused
        const char* cause;   // part of the refusal
    };
    auto link = [](const char* to, const char* at) {
        return [=](const fs::path& dir) {
            fs::create_symlink(to, dir / at);
            return true;
        };
    };
    const Case cases[] = {
        {"link_to_a_file",
         [](const fs::path& dir) {
             WriteBytes(dir / "real.dat", std::vector<char>(8052, 1));
             fs::create_symlink("real.dat", dir / "test.dat");
             return true;
         },
         "real.dat", nullptr},
        {"chain_of_links_into_a_folder",
         [](const fs::path& dir) {
             fs::create_directory(dir / "sub");
             WriteBytes(dir / "sub" / "real.dat", std::vector<char>(10, 1));
             fs::create_symlink("real.dat", dir / "sub" / "hop");
             fs::create_symlink("sub/hop", dir / "test.dat");
             return true;
         },
         "sub/real.dat", nullptr},
        {"dangling_link", link("new.dat", "test.dat"), "new.dat", nullptr},
        {"fifo",
         [](const fs::path& dir) { return ::mkfifo((dir / "test.dat").c_str(), 0600) == 0; },
         nullptr, "is a FIFO, not a regular file"},
        {"link_to_a_fifo",
         [](const fs::path& dir) {
             fs::create_symlink("pipe", dir / "test.dat");
             return ::mkfifo((dir / "pipe").c_str(), 0600) == 0;
         },
         nullptr, "is a FIFO"},
        {"character_device",  // a node of its own, like /dev/null, which root could replace
         [](const fs::path& dir) {
             return ::mknod((dir / "test.dat").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         nullptr, "is a character device"},
        {"link_loop", link("test.dat", "test.dat"), nullptr, std::strerror(ELOOP)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(m_dir);
        fs::create_directory(m_dir);
        if (!c.make(m_dir)) {
            std::printf("[  SKIPPED ] %s: cannot be made here\n", c.label);
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::lstat(m_path.c_str(), &before), 0);
        const std::vector<std::string> listing = AllNames(m_dir);
        if (!c.target) {
            ExpectFailureChangesNothing([&] { m_net.SaveWeights(m_path); }, c.cause);
        } else {
            m_net.SaveWeights(m_path);
            CNeuralNetwork loaded(3, 32, 32, 29);
            loaded.LoadWeights((m_dir / c.target).string());
            EXPECT_EQ(loaded.m_weights, m_net.m_weights);
            EXPECT_EQ(ReadBytes(m_dir / c.target).size(), kFileBytes);
        }
        struct stat after {};
        ASSERT_EQ(::lstat(m_path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "the name changed kind";
        EXPECT_EQ(after.st_ino, before.st_ino) << "the name was replaced";
        std::vector<std::string> expected = listing;
        if (c.target && std::find(listing.begin(), listing.end(), c.target) == listing.end())
            expected.push_back(c.target);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(AllNames(m_dir), expected) << "a temporary file was left";
    }
}

// A link whose size the system does not report (those under /proc say 0) and whose text is
// longer than a first guess is still followed to its whole target.
TEST_F(WeightFileFault, SaveThroughAProcLinkToADeepPath)
{
    fs::path deep = m_dir;
    for (int i = 0; i < 12; ++i)
        deep /= std::string(30, static_cast<char>('a' + i));
    fs::create_directories(deep);
    const fs::path real = deep / "real.dat";
    ASSERT_GT(real.string().size(), 300u);
    WriteBytes(real, std::vector<char>(10, 1));
    const int fd = ::open(real.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    m_net.SaveWeights("/proc/self/fd/" + std::to_string(fd));
    ::close(fd);
    CNeuralNetwork loaded(3, 32, 32, 29);
    loaded.LoadWeights(real.string());
    EXPECT_EQ(loaded.m_weights, m_net.m_weights);
    EXPECT_EQ(AllNames(deep), std::vector<std::string>{"real.dat"});
}

// Saving over an existing file keeps its permission bits; a new file gets 0666 less the umask.
TEST_F(WeightFileFault, SaveKeepsTheModeOfTheFileItReplaces)
{
    const mode_t mask = ::umask(022);
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0755}}) {
        SCOPED_TRACE(std::to_string(mode));
        WritePreviousFile();
        ASSERT_EQ(::chmod(m_path.c_str(), mode), 0);
        m_net.SaveWeights(m_path);
        struct stat info {};
        ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
    }
    if (::geteuid() == 0) {  // only root may give a file away: the owner is kept too
        ASSERT_EQ(::chown(m_path.c_str(), 65534, 65534), 0);
        m_net.SaveWeights(m_path);
        struct stat owned {};
        ASSERT_EQ(::stat(m_path.c_str(), &owned), 0);
        EXPECT_EQ(owned.st_uid, 65534u);
        EXPECT_EQ(owned.st_gid, 65534u);
    }
    fs::remove(m_path);
    m_net.SaveWeights(m_path);
    struct stat info {};
    ASSERT_EQ(::stat(m_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode_t{0644});
    ::umask(mask);
}

// A link to a good weight file loads.
TEST_F(WeightFileFault, LoadFollowsALinkToAGoodFile)
{
    WritePreviousFile();
    CNeuralNetwork previous(3, 32, 32, 29);
    previous.LoadWeights(m_path);
    fs::rename(m_path, m_dir / "real.dat");
    fs::create_symlink("real.dat", m_path);
    m_net.LoadWeights(m_path);
    EXPECT_EQ(m_net.m_weights, previous.m_weights);
}

}  // namespace
