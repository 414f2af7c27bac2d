// Files the stream player rewrites (the volume in its configuration, the
// sample-rate file the panel reads) are replaced whole: a full disk leaves
// the old content and the write is reported as failed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "pcm_log.h"
#include "pcm_playfunc.h"
#include "pcm_string.h"

namespace {

std::string Read(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return in ? s.str() : "<unreadable>";
}

void Write(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> Entries(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.'))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Writes from this process may not grow a file past `bytes` while it lives:
// they fail with EFBIG, as writes to a full disk fail with ENOSPC.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = saved_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_);
    }

private:
    rlimit saved_{};
    sighandler_t old_;
};

struct WriterCase {
    const char *name;
    const char *folder;  // under the unit root
    const char *file;
    const char *oldText;
    std::function<int()> write;
    const char *newText;  // what the file holds after a write with room; null: not compared
};

const char kAudioXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config><client><volume><enable>yes</enable>"
    "<value>80</value></volume><buf_size>1</buf_size></client></config>\n";

class ReplacedWhole : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override
    {
        writeLog.setLevel(&writeLog, "slient");
        char tmpl[] = "/tmp/streamrx-files.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(tmpl));
        root = tmpl;
        setenv("UNIT_ROOT", root.c_str(), 1);
        ASSERT_EQ(0, system(("mkdir -p '" + root + "/opt/kestra/conf' '" + root + "/tmp'").c_str()));
        Write(root + "/opt/kestra/conf/audio.xml", kAudioXml);
        ASSERT_EQ(0, SetConfigPath((root + "/opt/kestra/conf/audio.xml").c_str()));
    }
    void TearDown() override
    {
        unsetenv("UNIT_ROOT");
        system(("rm -rf '" + root + "'").c_str());
    }
    std::string root;
};

TEST_P(ReplacedWhole, FullDiskKeepsTheOldFileAndReportsFailure)
{
    const WriterCase &c = GetParam();
    const std::string folder = root + c.folder;
    const std::string path = folder + "/" + c.file;
    Write(path, c.oldText);
    ASSERT_EQ(0, chmod(path.c_str(), 0640));
    const std::vector<std::string> before = Entries(folder);
    int rc = 0;
    {
        FileSizeLimit full(4);
        rc = c.write();
    }
    EXPECT_EQ(-1, rc) << "a write to a full disk was reported as done";
    EXPECT_EQ(c.oldText, Read(path));
    EXPECT_EQ(before, Entries(folder)) << "a temporary file was left behind";

    ASSERT_EQ(0, c.write());
    if (c.newText != nullptr) {
        EXPECT_EQ(c.newText, Read(path));
    }
    struct stat st{};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777u) << "the file's permissions were not kept";
    EXPECT_EQ(before, Entries(folder));
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ReplacedWhole,
    ::testing::Values(
        WriterCase{"SampleRate", "/tmp", "sampleRate", "44100 Hz", [] { return WriteSampleRateFile(48000); },
                   "48000 Hz"},
        WriterCase{"Volume", "/opt/kestra/conf", "audio.xml", kAudioXml,
                   [] { return SetXmlNode("/config/client/volume/value", "35"); }, nullptr}),
    [](const ::testing::TestParamInfo<WriterCase> &info) { return std::string(info.param.name); });

class VolumeOrderOnAFullDisk : public ReplacedWhole {};

// A volume that cannot be stored is not played either: what the gateway is
// told (the stored volume), what plays and what the next start plays agree.
TEST_F(VolumeOrderOnAFullDisk, KeepsPlayingTheStoredVolumeAndReportsFailure)
{
    gPlayVolume = GetPlayVolume();
    ASSERT_EQ(80, gPlayVolume.load());
    int rc = 0;
    {
        FileSizeLimit full(4);
        rc = SetClientVolume(35);
    }
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(80, gPlayVolume.load());
    EXPECT_EQ(80, GetPlayVolume());
    EXPECT_EQ(kAudioXml, Read(root + "/opt/kestra/conf/audio.xml"));

    EXPECT_EQ(0, SetClientVolume(35));
    EXPECT_EQ(35, gPlayVolume.load());
    EXPECT_EQ(35, GetPlayVolume());
}

TEST(ReplacedWholeVolume, NewValueReadsBack)
{
    char tmpl[] = "/tmp/streamrx-files.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string path = std::string(tmpl) + "/audio.xml";
    Write(path, kAudioXml);
    ASSERT_EQ(0, SetConfigPath(path.c_str()));
    ASSERT_EQ(0, SetXmlNode("/config/client/volume/value", "35"));
    char value[XML_VALUE_SIZE] = {0};
    ASSERT_EQ(0, GetXmlNode("/config/client/volume/value", value));
    EXPECT_STREQ("35", value);
    system(("rm -rf '" + std::string(tmpl) + "'").c_str());
}

} // namespace
