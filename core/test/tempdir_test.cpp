// The tests' temporary folders: each starts empty and goes with all it holds, so that no run leaves
// a folder behind for a later one to find under a name handed out again.
#include "core/fileio.h"
#include "core/path.h"
#include "core/stream.h"
#include "core/test/tempfile.h"

#include <gtest/gtest.h>

using namespace core;
using core::test::TempDir;

TEST(TempDir, GoesWithAllItHolds)
{
    String path;
    {
        TempDir dir;
        path = dir.Path();
        ASSERT_TRUE(DirectoryExists(path));
        const String inner = IncludeTrailingPathDelimiter(path) + u"inner";
        ASSERT_TRUE(CreateDir(inner));
        for (const String& name : {dir.File(u"a.txt"), IncludeTrailingPathDelimiter(inner) + u"b.txt"}) {
            FileStream out(name, fmCreate);
            out.WriteBuffer("x", 1);
        }
    }
    EXPECT_FALSE(DirectoryExists(path));
}

TEST(TempDir, EachStartsEmptyAndApart)
{
    TempDir first;
    TempDir second;
    EXPECT_NE(first.Path(), second.Path());
    for (const TempDir* dir : {&first, &second}) {
        // An empty folder is the only kind that can be removed and made again.
        ASSERT_TRUE(RemoveDir(dir->Path()));
        ASSERT_TRUE(CreateDir(dir->Path()));
    }
}
