// Whole text files read under a size limit: the bytes unchanged up to the limit, a clear
// refusal above it, whatever kind of file the path names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/io/TextFile.h"

namespace {

namespace fs = std::filesystem;

// Checks ReadTextFile on regular files, on paths that cannot be read as a file and on streams that
// report no size. The fixture gives the tests a scratch folder named after the process, where
// Write puts a file with exact bytes, and removes it afterwards. Results come back as an optional
// text, with the reason for a refusal in a separate error string.
class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() / ("glimpse_textfile_" + std::to_string(::getpid()));
        fs::create_directories(m_folder);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    fs::path Write(const std::string& in_name, const std::string& in_bytes) {
        const fs::path path = m_folder / in_name;
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << in_bytes;
        return path;
    }
    fs::path m_folder;
};

TEST_F(TextFileTest, ReadsTheBytesUnchangedUpToTheLimitAndRefusesOneMore) {
    // The length is given because the text holds a zero byte: 7 for the object, 2 for the line
    // end, the zero, 0xff and 5 for " tail" make 16.
    const std::string bytes("{\"a\":1}\r\n\0\xff tail", 16);
    struct Case {
        const char* name;
        std::string content;
        std::size_t limit;
        bool read;
    };
    const Case cases[] = {
        {"empty", "", 0, true},
        {"exactly at the limit", bytes, bytes.size(), true},
        {"below the limit", bytes, bytes.size() + 1, true},
        {"one byte over", bytes, bytes.size() - 1, false},
        {"far over", std::string(200000, 'x'), 1000, false},
        {"large, within", std::string(200000, 'y'), 200000, true},
    };
    for (const Case& c : cases) {
        const fs::path path = Write("f.json", c.content);
        std::string error;
        const auto text = vela::ReadTextFile(path, c.limit, &error);
        ASSERT_EQ(text.has_value(), c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(*text, c.content) << c.name;
        } else {
            EXPECT_EQ(error, "larger than the limit of " + std::to_string(c.limit) + " bytes") << c.name;
        }
    }
}

TEST_F(TextFileTest, WhatIsNotAReadableFileGivesAReason) {
    std::string error;
    EXPECT_FALSE(vela::ReadTextFile(m_folder / "missing.json", 100, &error));
    EXPECT_EQ(error, "cannot open: No such file or directory");
    EXPECT_FALSE(vela::ReadTextFile(m_folder, 100, &error));
    EXPECT_EQ(error, "is a folder");
    EXPECT_FALSE(vela::ReadTextFile(m_folder / "missing.json", 100));  // no error wanted: fine too
}

TEST_F(TextFileTest, AStreamWithoutASizeStopsAtTheLimit) {
    // /dev/zero never ends: only the limit stops the read.
    std::string error;
    EXPECT_FALSE(vela::ReadTextFile("/dev/zero", 100000, &error));
    EXPECT_EQ(error, "larger than the limit of 100000 bytes");
    // A named pipe that ends within the limit reads whole.
    const fs::path fifo = m_folder / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe blocks until its other end is opened too, so writer and reader need separate
    // threads.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "through a pipe"; });
    const auto text = vela::ReadTextFile(fifo, 100, &error);
    // Joined before the assertion, since a failed one returns, and destroying an unjoined thread
    // ends the program.
    writer.join();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "through a pipe");
}

}  // namespace
