// Stored skins: importing the synthetic "TestSkin" from its folder, reading it back into the skin
// tables, copying, the byte-stream property and finding a stored skin by name.
#include "skin/engine/data/storedskin.h"

#include "core/exception.h"
#include "core/inifile.h"
#include "core/path.h"
#include "core/stream.h"
#include "skin/engine/test/skinfolder_win32.h"
#include "skin/engine/manager/skinimages.h"
#include "skin/engine/testwriters/testskin.h"
#include "ui/bitmap.h"
#include "ui/jpegimage.h"
#include "ui/propinfo.h"

#include <gtest/gtest.h>

namespace skin {
namespace {

// Takes the test skin from its folder through the stored form and back. LoadSkin fills a
// TsStoredSkin with sections, images and patterns, and the ReadStored and LoadStored functions
// turn that into a SkinTables, which is compared with tables read straight from the same folder.
// The fixture supplies the folder and its options document. The other tests cover copying, the
// binary block, the limit on margins and access by name, which needs RegisterStoredSkinProperties
// first.
class StoredSkinTest : public ::testing::Test {
protected:
    void SetUp() override { options = std::make_unique<core::MemIniFile>(dir.Path() + u"Options.dat"); }
    test::SkinFolder dir;
    std::unique_ptr<core::MemIniFile> options;
};

TEST_F(StoredSkinTest, ImportedFolderSkinReadsBackToTheFolderTables)
{
    // The tables read directly from the folder are the reference for everything below. Both ways
    // read masks, then patterns, then the general data.
    SkinTables folder;
    SkinImageSource source{nullptr, dir.Path()};
    ReadMasks(folder, *options, source, nullptr, &folder);
    ReadPatterns(folder, *options, source, nullptr, &folder);
    LoadAllGeneralData(folder, *options, {});

    TsStoredSkins skins;
    TsStoredSkin& stored = *skins.Add<TsStoredSkin>();
    stored.Name = u"TestSkin";
    TsSkinData owner;
    stored.LoadSkin(*options, &owner);
    // The version goes to the TsSkinData passed in as owner.
    EXPECT_DOUBLE_EQ(owner.Version, 6.48);
    EXPECT_EQ(stored.Shadow1Blur, 3);
    EXPECT_EQ(stored.Shadow1Transparency, 50); // the import's own default
    EXPECT_EQ(skins.IndexOf(u"TestSkin"), 0);
    EXPECT_EQ(skins.IndexOf(u"testskin"), -1);

    SkinTables back;
    // Set before loading, with a value that would be lost if the loader reset the whole record.
    back.SkinData.ExTitleHeight = 77; // not carried by stored skins: kept
    ReadStoredMasks(back, stored, &back);
    ReadStoredPatterns(back, stored);
    LoadStoredGeneralData(back, stored, {});
    EXPECT_EQ(back.SkinData.ExTitleHeight, 77);
    EXPECT_EQ(back.SkinData.Author, folder.SkinData.Author);
    EXPECT_EQ(back.SkinData.Shadow1Blur, folder.SkinData.Shadow1Blur);

    // Sections: names, values and inherited font colours alike.
    ASSERT_EQ(back.gd.size(), folder.gd.size());
    // Sections are compared by position, so the stored form has to keep their order as well as
    // their number.
    for (size_t i = 0; i < folder.gd.size(); ++i) {
        SCOPED_TRACE(core::ToUtf8(folder.gd[i].ClassName));
        EXPECT_EQ(back.gd[i].ClassName, folder.gd[i].ClassName);
        EXPECT_EQ(back.gd[i].ParentClass, folder.gd[i].ParentClass);
        EXPECT_EQ(back.gd[i].Color, folder.gd[i].Color);
        EXPECT_EQ(back.gd[i].HotColor, folder.gd[i].HotColor);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(back.gd[i].FontColor[k], folder.gd[i].FontColor[k]);
            EXPECT_EQ(back.gd[i].HotFontColor[k], folder.gd[i].HotFontColor[k]);
        }
        EXPECT_EQ(back.gd[i].ShowFocus, folder.gd[i].ShowFocus);
        EXPECT_EQ(back.gd[i].GradientArray.size(), folder.gd[i].GradientArray.size());
    }

    // Masks: the stored form keeps BMP images and master-bitmap masks (PNG masks and texture masks
    // made from small JPEGs are the folder reader's own), each with the folder's fields.
    for (const MaskData& m : back.ma) {
        SCOPED_TRACE(core::ToUtf8(m.ClassName + u"." + m.PropertyName));
        // Looked up by name because the stored skin holds fewer masks, so positions in the two
        // tables differ.
        int f = folder.GetMaskIndex(m.ClassName, m.PropertyName);
        ASSERT_GE(f, 0);
        const MaskData& o = folder.ma[size_t(f)];
        EXPECT_EQ(m.R, o.R);
        EXPECT_EQ(m.ImageCount, o.ImageCount);
        EXPECT_EQ(m.MaskType, o.MaskType);
        EXPECT_EQ(m.DrawMode, o.DrawMode);
        EXPECT_EQ(m.ImgType, o.ImgType);
        // Glyphs and textures carry no margins in the folder; the stored form computes them as for
        // any mask whose margins are all 0.
        if (m.ImgType == itisaBorder) {
            // Packs the four margins into one number, which tells them apart as long as each has
            // one digit.
            EXPECT_EQ(m.WL * 1000 + m.WT * 100 + m.WR * 10 + m.WB, o.WL * 1000 + o.WT * 100 + o.WR * 10 + o.WB);
        }
        // Both sides have a bitmap of their own or neither has. The fatal check comes first
        // because the pixels are read through both pointers afterwards.
        ASSERT_EQ(bool(m.Bmp), bool(o.Bmp));
        if (m.Bmp) {
            EXPECT_EQ(m.Bmp->PixelColor(m.Bmp->Width() / 2, 2), o.Bmp->PixelColor(o.Bmp->Width() / 2, 2));
        }
    }
    // The loop above walks only the masks that came back, so it would pass on an empty table and
    // would not notice a missing one. These lines name two masks that must be there and one that
    // must not.
    EXPECT_GE(back.GetMaskIndex(u"BUTTON", u"BORDERSMASK"), 0);
    EXPECT_GE(back.GetMaskIndex(u"EDIT", u"BORDERSMASK"), 0);
    EXPECT_EQ(back.GetMaskIndex(u"GLOBALINFO", u"BOXCHECKED"), -1);
    EXPECT_EQ(back.MasterBitmap->PixelColor(5, 5), folder.MasterBitmap->PixelColor(5, 5));

    // Both JPEGs are stored patterns; the folder made the small one a texture mask.
    ASSERT_EQ(back.pa.size(), 2u);
    EXPECT_EQ(back.pa[1].Img->Width(), 299);
}

TEST_F(StoredSkinTest, SharedPatternFilesAndCopies)
{
    // Adds a third pattern that uses the same file as the first one.
    options->WriteString(u"EDIT", u"PATTERN", u"P300.JPG");
    TsStoredSkins skins;
    TsStoredSkin& stored = *skins.Add<TsStoredSkin>();
    stored.LoadSkin(*options);
    ASSERT_EQ(stored.Patterns.Count(), 3);
    EXPECT_FALSE(stored.Patterns.Item(0)->Image().Empty());
    EXPECT_TRUE(stored.Patterns.Item(2)->Image().Empty()); // the second P300.JPG holds no copy
    SkinTables t;
    ReadStoredPatterns(t, stored);
    ASSERT_EQ(t.pa.size(), 3u);
    // The empty third item still loads with a width of 300: the reader takes the picture from the
    // earlier item with the same file.
    EXPECT_EQ(t.pa[2].Img->Width(), 300);
    EXPECT_EQ(t.pa[2].ClassName, u"EDIT");

    stored.PackedData.WriteBuffer("ASzf", 4);
    // The reference to the first skin is used again after this call, so adding an item must not
    // move the existing ones.
    TsStoredSkin& copy = *skins.Add<TsStoredSkin>();
    copy.Assign(stored);
    EXPECT_EQ(copy.GeneralData.Count(), stored.GeneralData.Count());
    EXPECT_EQ(copy.Images.Count(), stored.Images.Count());
    EXPECT_EQ(copy.Patterns.Count(), 3);
    EXPECT_EQ(copy.MasterBitmap().Width(), skin::testing::kMasterWidth);
    EXPECT_EQ(copy.PackedData.Size(), 4);
    EXPECT_EQ(copy.Shadow1Blur, 3);

    core::MemoryStream block;
    ui::WriteBinaryProperties(block, stored.BinaryProperties());
    // Writing leaves the position at the end of the block, and reading from there would find
    // nothing.
    block.SetPosition(0);
    TsStoredSkin& loaded = *skins.Add<TsStoredSkin>();
    ui::ReadBinaryProperties(block, loaded.BinaryProperties());
    EXPECT_EQ(loaded.PackedData.Size(), 4);

    TsStoredSkins other;
    other.Assign(skins); // copies nothing
    EXPECT_EQ(other.Count(), 0);
}

TEST(StoredSkin, NewItemsHaveTheirDefaults)
{
    TsStoredSkin s;
    // -1 rather than 0, so that a blur which was not set differs from a blur of 0.
    EXPECT_EQ(s.Shadow1Blur, -1);
    EXPECT_EQ(s.BorderColor, MaskKeyColor);
    EXPECT_EQ(s.PackedData.Size(), 0);
    EXPECT_EQ(s.MasterBitmap().Width(), 0);
    TsSkinPattern p;
    EXPECT_TRUE(p.Image().Empty());
}

// In 16 bits 40000 would become -25536 and 65535 would become -1. The largest value that fits,
// 32767, has to pass unchanged. BorderWidth is held to the same limit as the four margins, and the
// message names the section and the property.
TEST(StoredSkin, MarginsBeyondSixteenBitsRefuseTheSkin)
{
    // A stored margin keeps 32 bits; the mask record holds 16, so 32768 and more would turn negative.
    struct Case {
        int wl, borderWidth;
        const char16_t* message;
    } cases[] = {
        {32767, 0, nullptr},
        {40000, 0, u"Margin 40000 of Button.BordersMask is out of range (at most 32767)"},
        {0, 65535, u"Margin 65535 of Button.BordersMask is out of range (at most 32767)"},
    };
    for (const Case& c : cases) {
        TsStoredSkins skins;
        TsStoredSkin& s = *skins.Add<TsStoredSkin>();
        TsSkinImage& img = *s.Images.Add<TsSkinImage>();
        img.SectionName = u"Button";
        img.PropertyName = u"BordersMask";
        img.ImageCount = 1;
        img.Right = img.Bottom = 8;
        img.WL = c.wl;
        img.BorderWidth = c.borderWidth;
        SkinTables tables;
        try {
            ReadStoredMasks(tables, s, &tables);
            // Reached only when nothing was raised, so it fails for the cases that expect a
            // message. The handler below does the opposite and fails for the case that expects
            // none.
            EXPECT_EQ(c.message, nullptr) << c.wl << ", " << c.borderWidth;
            ASSERT_EQ(tables.ma.size(), 1u);
            EXPECT_EQ(tables.ma[0].WL, c.wl);
        } catch (const core::EConvertError& e) {
            ASSERT_NE(c.message, nullptr) << core::ToUtf8(e.Message());
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(StoredSkin, PublishedValuesByName)
{
    RegisterStoredSkinProperties();
    TsStoredSkins skins;
    TsStoredSkin& s = *skins.Add<TsStoredSkin>();
    EXPECT_EQ(ui::GetOrdProperty(&s, u"Shadow1Blur"), -1);
    EXPECT_EQ(ui::GetOrdProperty(&s, u"BorderColor"), MaskKeyColor);
    ui::SetOrdProperty(&s, u"Shadow1Offset", 4);
    EXPECT_EQ(s.Shadow1Offset, 4);
    // The property hands out the address of the skin's own collection, not a copy.
    EXPECT_EQ(ui::GetObjectProperty(&s, u"Images"), &s.Images);

    TsSkinImage& img = *s.Images.Add<TsSkinImage>();
    ui::SetOrdProperty(&img, u"ImgType", itisaGlow);
    ui::SetOrdProperty(&img, u"WB", 7);
    EXPECT_EQ(img.ImgType, itisaGlow);
    EXPECT_EQ(img.WB, 7);
    ui::Bitmap picture(6, 4);
    ui::SetObjectProperty(&img, u"Image", &picture);
    EXPECT_EQ(img.Image().Width(), 6);
    // The item keeps its own bitmap, so the local picture may go out of scope without harm to it.
    EXPECT_NE(ui::GetObjectProperty(&img, u"Image"), &picture); // a copy of its own

    TsSkinGeneral& g = *s.GeneralData.Add<TsSkinGeneral>();
    ui::SetOrdProperty(&g, u"GlowCount", 2);
    EXPECT_EQ(g.GlowCount, 2);

    // The texts: written by name into the item's field, read back by name.
    TsSkinPattern& p = *s.Patterns.Add<TsSkinPattern>();
    struct Text {
        core::Object* item;
        const char16_t* name;
        // Points at the member itself, so a name wired to the wrong field is noticed even if
        // reading by that name returns what was written.
        core::String* field;
    } texts[] = {
        {&s, u"Name", &s.Name},           {&s, u"Description", &s.Description},
        {&s, u"Author", &s.Author},       {&img, u"SectionName", &img.SectionName},
        {&img, u"Name", &img.Name},       {&img, u"PropertyName", &img.PropertyName},
        {&p, u"SectionName", &p.SectionName}, {&p, u"Name", &p.Name},
        {&p, u"PropertyName", &p.PropertyName}, {&g, u"SectionName", &g.SectionName},
        {&g, u"ParentClass", &g.ParentClass}, {&g, u"FontColor", &g.FontColor},
        {&g, u"HotFontColor", &g.HotFontColor}, {&g, u"GradientData", &g.GradientData},
        {&g, u"HotGradientData", &g.HotGradientData}, {&g, u"Name", &g.Name},
    };
    for (const Text& t : texts) {
        // The text contains the property name, so two names of one item that share a field cannot
        // both look right.
        const core::String value = core::String(u"v.") + t.name;
        ui::SetStrProperty(t.item, t.name, value);
        EXPECT_EQ(*t.field, value) << core::ToUtf8(t.name);
        EXPECT_EQ(ui::GetStrProperty(t.item, t.name), value) << core::ToUtf8(t.name);
    }
}

} // namespace
} // namespace skin
