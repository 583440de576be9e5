/*
 * Runs RenamedFileName over a table of names and checks where the added text lands, which name
 * serves as the base, and when the answer is empty.
 */
#include "ScanTestItems.h"
#include "uRenameRule.h"

#include <gtest/gtest.h>

TEST(RenameRule, TextBeforeOrAfterTheBaseAndTheExtensionOnce)
{
    const struct
    {
        const char* Name;
        // The original lends only its base: copy.png with IMG_1.jpg gives IMG_1_dup.png, keeping
        // the item's own extension.
        const char* Original;  // null: none
        bool NameAsOriginal;
        bool UseSuffix;
        const char* Expected;
    } cases[] = {
        {"photo.jpg", nullptr, false, true, "photo_dup.jpg"},
        {"photo.jpg", nullptr, false, false, "_dupphoto.jpg"},
        {"copy.png", "IMG_1.jpg", true, true, "IMG_1_dup.png"},
        {"a.tar.gz", nullptr, false, true, "a.tar_dup.gz"},
        {"README", nullptr, false, true, "README_dup"},
        {"README", nullptr, false, false, "_dupREADME"},
        {".bashrc", nullptr, false, true, ".bashrc_dup"},
        {"README", "IMG_1.jpg", true, true, "IMG_1_dup"},
        {"copy.png", nullptr, true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TFakeItem item("/d/", c.Name);
        const TFakeItem original("/o/", c.Original ? c.Original : "");
        // A null original together with NameAsOriginal expects an empty name.
        EXPECT_EQ(RenamedFileName(item, c.Original ? &original : nullptr, "_dup", c.NameAsOriginal, c.UseSuffix),
                  c.Expected);
    }
}
