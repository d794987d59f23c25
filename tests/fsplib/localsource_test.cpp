// The record a downloaded file keeps of the remote file it came from: the
// download writes it, and the check before appending refuses a file that is
// a copy of another remote file before it asks the server anything. An
// empty file is the start of every remote file.
#include "retrieval_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "debug_capture.h"

namespace retrieval_test {
namespace {

constexpr char kOtherLine[] = "FSP_CheckFile: Local file is a copy of another remote file!\n";

class LocalSource : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        data_ = Pattern(2000, 5);
        server_->SetVirtualFile("/pub/b.txt", data_);
        entry_ = EntryFor("/pub/b.txt", 2000);
    }
    // The record of `local`, as the file keeps it; empty when it has none.
    static std::string Record(const std::string& local) {
        char buf[4096];
        const ssize_t n = ::getxattr(local.c_str(), FSP_SOURCE_XATTR, buf, sizeof buf);
        return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
    }
    // How the record of `local` compares with this server's /pub/b.txt as listed.
    FspLocalSource SourceOf(const std::string& local, const char* path = "/pub/b.txt") const {
        const int fd = ::open(local.c_str(), O_RDONLY);
        EXPECT_GE(fd, 0) << local;
        const FspLocalSource source = FSP_GetLocalSource(fd, &to_, path, 2000);
        if (fd >= 0) ::close(fd);
        return source;
    }
    static bool SetRecord(const std::string& local, const sockaddr_in& from, const char* path, uint32_t size) {
        const int fd = ::open(local.c_str(), O_RDWR);
        const bool ok = fd >= 0 && FSP_SetLocalSource(fd, &from, path, size);
        if (fd >= 0) ::close(fd);
        return ok;
    }
    std::string data_;
    DIR_ENTRY* entry_ = nullptr;
};

TEST_F(LocalSource, CheckRefusesACopyOfAnotherRemotePathWithoutAsking) {
    sockaddr_in otherPort = to_, otherHost = to_;
    otherPort.sin_port = htons(static_cast<uint16_t>(ntohs(to_.sin_port) + 1));
    otherHost.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
    const struct {
        const char* what;
        std::string contents;
        const sockaddr_in* from;  // nullptr: no record
        const char* path;
        uint32_t size;
        int16_t want;
        bool asked;
    } cases[] = {
        {"no record: judged by contents", data_.substr(0, 1000), nullptr, "", 0, 1, true},
        {"no record, contents differ", data_.substr(1, 1000), nullptr, "", 0, 0, true},
        {"record of this file", data_.substr(0, 1000), &to_, "/pub/b.txt", 2000, 1, true},
        {"record of this file, contents differ", data_.substr(1, 1000), &to_, "/pub/b.txt", 2000, 0, true},
        {"record of another path", data_.substr(0, 1000), &to_, "/pub/a.txt", 2000, 0, false},
        {"record of a path that only starts the same", data_.substr(0, 1000), &to_, "/pub/b.txt.old", 2000, 0, false},
        // The same path as listed before, or on a site that moved: the record
        // does not know, the contents tell.
        {"record of another listed size", data_.substr(0, 1000), &to_, "/pub/b.txt", 1000, 1, true},
        {"record of another listed size, contents differ", data_.substr(1, 1000), &to_, "/pub/b.txt", 1000, 0, true},
        {"record of another port", data_.substr(0, 1000), &otherPort, "/pub/b.txt", 2000, 1, true},
        {"record of another server", data_.substr(0, 1000), &otherHost, "/pub/b.txt", 2000, 1, true},
        {"record of another server, contents differ", data_.substr(1, 1000), &otherHost, "/pub/b.txt", 2000, 0, true},
        {"record of another path on another server", data_.substr(0, 1000), &otherHost, "/pub/a.txt", 2000, 0, false},
        {"empty, no record", "", nullptr, "", 0, 1, false},
        {"empty, record of this file", "", &to_, "/pub/b.txt", 2000, 1, false},
        {"empty, record of another file", "", &to_, "/pub/a.txt", 2000, 0, false},
    };
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string local = Local("b" + std::to_string(k++) + ".txt");
        Spill(local, c.contents);
        if (c.from) {
            ASSERT_TRUE(SetRecord(local, *c.from, c.path, c.size));
        }
        const std::string before = Record(local);
        server_->ClearLog();
        DebugCapture dbg;
        EXPECT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), entry_), c.want);
        Settle();
        EXPECT_EQ(LogOf(fspserve::CC_GET_FILE).empty(), !c.asked);
        EXPECT_EQ(dbg.Has(kOtherLine), c.want == 0 && !c.asked);
        EXPECT_EQ(Slurp(local), c.contents);  // the check changes nothing
        EXPECT_EQ(Record(local), before);
    }
}

// A record that is not one Keldar wrote (longer than any it would compare,
// or some other text) names no file this one is: refused too.
TEST_F(LocalSource, ForeignRecordTextCountsAsAnotherFile) {
    for (const std::string& text : {std::string(3000, 'x'), std::string("junk")}) {
        const std::string local = Local("junk.txt");
        Spill(local, data_.substr(0, 100));
        ASSERT_EQ(::setxattr(local.c_str(), FSP_SOURCE_XATTR, text.data(), text.size(), 0), 0);
        DebugCapture dbg;
        EXPECT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), entry_), 0);
        EXPECT_TRUE(dbg.Has(kOtherLine));
    }
}

// The download writes the record as soon as the file is made or taken up,
// before its first block, so that even a file cut off at once tells where
// it came from; a file from elsewhere that is continued gets one too.
TEST_F(LocalSource, DownloadRecordsWhereTheFileCameFrom) {
    for (int16_t bCreate : {1, 0}) {
        SCOPED_TRACE(bCreate ? "new file" : "continued file from elsewhere");
        const std::string local = Local(bCreate ? "new.txt" : "part.txt");
        if (!bCreate) Spill(local, data_.substr(0, 800));
        Recorder stop;
        stop.answer = [](const Note& n) -> int16_t { return n.code == NOTIFY_TIMEOUT ? 0 : 1; };
        if (bCreate) {
            server_->SetSilent(true);  // no block comes: the record is there already
            EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), bCreate, entry_, stop.File()), 0);
            EXPECT_EQ(SourceOf(local), FspLocalSource::Same);
            EXPECT_EQ(SourceOf(local, "/pub/a.txt"), FspLocalSource::Other);
            EXPECT_EQ(std::filesystem::file_size(local), 0u);
            Settle();
            server_->SetSilent(false);
        }
        ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 0, entry_, nullptr), 1);
        EXPECT_EQ(Slurp(local), data_);
        EXPECT_EQ(SourceOf(local), FspLocalSource::Same);
        // Complete and recorded: the check finds it fit, fetching adds nothing.
        EXPECT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), entry_), 1);
    }
}

// A copy of this path from a site that moved, or listed before the remote
// file grew, that is its start is continued, and its record then names this
// server and listing; a file the download refuses (beyond 4 GiB) keeps the
// record it had.
TEST_F(LocalSource, ContinuedCopyOfThisPathGetsItsRecordRenewed) {
    sockaddr_in moved = to_;
    moved.sin_port = htons(static_cast<uint16_t>(ntohs(to_.sin_port) + 1));
    const std::string local = Local("moved.txt");
    for (const auto& [from, size] : {std::pair{moved, uint32_t{2000}}, std::pair{to_, uint32_t{1200}}}) {
        Spill(local, data_.substr(0, 1000));
        ASSERT_TRUE(SetRecord(local, from, "/pub/b.txt", size));
        ASSERT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), entry_), 1);
        ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 0, entry_, nullptr), 1);
        EXPECT_EQ(Slurp(local), data_);
        EXPECT_EQ(SourceOf(local), FspLocalSource::Same);
    }

    const std::string big = Local("big.bin");
    Spill(big, "");
    std::filesystem::resize_file(big, (uint64_t{1} << 32) + 1);  // sparse
    ASSERT_TRUE(SetRecord(big, moved, "/pub/b.txt", 2000));
    const std::string before = Record(big);
    DebugCapture dbg;
    EXPECT_EQ(FSP_GetFile(sock_, &to_, big.c_str(), 0, entry_, nullptr), 0);
    EXPECT_TRUE(dbg.Has("FSP_GetFile: Unable to append to file, it dosen't exist?\n"));
    EXPECT_EQ(Record(big), before);
    std::filesystem::remove(big);
}

// Whether a name holds a copy of the remote file, read from the local record
// alone: only a regular file under the name itself counts, and nothing is
// asked of the server.
TEST_F(LocalSource, CopyIsToldByTheRecordOfARegularFileAlone) {
    const std::string copy = Local("copy.txt"), other = Local("other.txt"), bare = Local("bare.txt");
    for (const std::string& f : {copy, other, bare}) Spill(f, data_.substr(0, 500));
    ASSERT_TRUE(SetRecord(copy, to_, "/pub/b.txt", 2000));
    ASSERT_TRUE(SetRecord(other, to_, "/pub/a.txt", 2000));
    sockaddr_in moved = to_;
    moved.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
    const std::string elsewhere = Local("elsewhere.txt"), older = Local("older.txt");
    for (const std::string& f : {elsewhere, older}) Spill(f, data_.substr(0, 500));
    ASSERT_TRUE(SetRecord(elsewhere, moved, "/pub/b.txt", 2000));
    ASSERT_TRUE(SetRecord(older, to_, "/pub/b.txt", 500));
    const std::string link = Local("link.txt"), fifo = Local("fifo"), dir = Local("dir");
    ASSERT_EQ(::symlink(copy.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it must not wait for a writer
    std::filesystem::create_directory(dir);
    const struct {
        const std::string& name;
        bool want;
    } cases[] = {
        {copy, true},  {elsewhere, true}, {older, true}, {other, false},
        {bare, false}, {link, false},     {fifo, false}, {dir, false},
    };
    server_->ClearLog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FSP_IsLocalCopy(c.name.c_str(), &to_, entry_), c.want);
    }
    EXPECT_FALSE(FSP_IsLocalCopy(Local("missing.txt").c_str(), &to_, entry_));
    EXPECT_FALSE(FSP_IsLocalCopy(copy.c_str(), &to_, nullptr));
    Settle();
    EXPECT_TRUE(server_->Log().empty());
}

// An empty file is continued: the whole remote file is fetched into it.
TEST_F(LocalSource, EmptyFileIsContinuedFromTheStart) {
    const std::string local = Local("empty.bin");
    Spill(local, "");
    ASSERT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), entry_), 1);
    server_->ClearLog();
    ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 0, entry_, nullptr), 1);
    EXPECT_EQ(Slurp(local), data_);
    Settle();
    ASSERT_FALSE(PositionsOf(fspserve::CC_GET_FILE).empty());
    EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE).front(), 0u);
}

}  // namespace
}  // namespace retrieval_test
