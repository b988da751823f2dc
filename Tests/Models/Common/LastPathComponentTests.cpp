// Test labels: sftp
#include <gtest/gtest.h>

#include <string>

#include "Kelvary/Models/Common/LastPathComponent.h"

using namespace Kelvary;

TEST(LastPathComponent, TrailingSlashesRootEmptyAndBareNames)
{
    const struct {
        std::string path;
        std::string component;
    } cases[] = {
        {"/home/ops/notes.txt", "notes.txt"},
        {"relative/dir/file", "file"},
        {"file", "file"},                // no slash
        {"/srv/data/", "data"},          // a trailing slash does not count
        {"/srv/data///", "data"},        // nor do several
        {"srv//data", "data"},           // a doubled slash inside
        {"/top", "top"},
        {"/", "/"},                      // root
        {"///", "/"},                    // slashes alone are root
        {"", ""},                        // empty
        {".", "."},
        {"/a/..", ".."},
        {"/tmp/名稱 含空格", "名稱 含空格"},
    };
    for (const auto& item : cases) EXPECT_EQ(lastPathComponent(item.path), item.component) << item.path;
}
