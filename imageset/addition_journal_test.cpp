#include "imageset/addition_journal.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

std::vector<std::string> BaseNames(const std::vector<AdditionEntry>& entries)
{
    std::vector<std::string> names;
    for (const AdditionEntry& entry : entries)
        names.push_back(entry.baseName);
    return names;
}

// Images tiled side by side each have their entry; another program's entries stay as
// they stand; the file goes with the last entry.
TEST(AdditionJournal, HoldsEveryImageInHandAndKeepsOtherPrograms)
{
    TempDir dir;
    const std::string set = dir.file("set.idb");
    const std::string other = "tilvane-adding 1\nabcdef01\t4242\t/elsewhere\tx\t.bmp\t/img/x.bmp\n";
    ASSERT_TRUE(WriteAllText(set + ".adding", other));
    {
        AdditionJournal journal(set);
        std::vector<uint64_t> ids(4);
        std::vector<std::thread> threads;
        // Names the file format has to escape, so they read back as written.
        const std::vector<std::string> names = {"a", "tab\there", "new\nline", "back\\slash"};
        for (size_t i = 0; i < names.size(); ++i)
            threads.emplace_back([&, i] {
                EXPECT_TRUE(journal.begin("/img/" + names[i] + ".tif", dir.path(), names[i], ".jpg", ids[i]));
            });
        for (std::thread& thread : threads)
            thread.join();
        std::vector<AdditionEntry> entries = ReadAdditionJournal(set);
        ASSERT_EQ(entries.size(), 5u);
        EXPECT_EQ(entries[0].baseName, "x");
        EXPECT_EQ(entries[0].writer.pid, 4242);
        std::vector<std::string> ours = BaseNames({entries.begin() + 1, entries.end()});
        std::sort(ours.begin(), ours.end());
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ours, expected);
        EXPECT_EQ(entries[1].writer.pid, static_cast<long>(getpid()));
        EXPECT_EQ(entries[1].tileFolder, dir.path());
        EXPECT_EQ(entries[1].extension, ".jpg");

        journal.end(ids[1]);
        journal.end(ids[1]);  // twice: no harm
        entries = ReadAdditionJournal(set);
        EXPECT_EQ(entries.size(), 4u);
        for (const uint64_t id : ids)
            journal.end(id);
        EXPECT_EQ(ReadAllText(set + ".adding"), other);
        EXPECT_TRUE(journal.begin("/img/y.tif", dir.path(), "y", ".jpg", ids[0]));
    }  // the journal goes with its entry still held: the entry goes too
    EXPECT_EQ(ReadAllText(set + ".adding"), other);
    ASSERT_TRUE(DropAdditionEntries(set, ReadAdditionJournal(set)));
    EXPECT_FALSE(FileExists(set + ".adding"));
}

TEST(AdditionJournal, LinesThatDoNotReadAreSkipped)
{
    TempDir dir;
    const std::string set = dir.file("set.idb");
    struct Case {
        const char* name;
        std::string text;
        size_t entries;
    };
    const Case kCases[] = {
        {"one good entry", "tilvane-adding 1\nm\t12\t/f\tb\t.tif\t/i.tif\n", 1},
        {"no end of line", "tilvane-adding 1\nm\t12\t/f\tb\t.tif\t/i.tif", 1},
        {"a field missing", "tilvane-adding 1\nm\t12\t/f\tb\t.tif\n", 0},
        {"a relative folder", "tilvane-adding 1\nm\t12\tf\tb\t.tif\t/i.tif\n", 0},
        {"no process", "tilvane-adding 1\nm\t0\t/f\tb\t.tif\t/i.tif\nm\tx\t/f\tb\t.tif\t/i.tif\n", 0},
        {"an unknown escape", "tilvane-adding 1\nm\t12\t/f\\q\tb\t.tif\t/i.tif\n", 0},
        {"not a journal", "m\t12\t/f\tb\t.tif\t/i.tif\n", 0},
        {"another version", "tilvane-adding 2\nm\t12\t/f\tb\t.tif\t/i.tif\n", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteAllText(set + ".adding", c.text));
        EXPECT_EQ(ReadAdditionJournal(set).size(), c.entries);
    }
}

}  // namespace
