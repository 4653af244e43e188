// The skin records, the lookups by name with their parent search, the size queries, the global
// colours and the constant indexes of the loaded-skin tables.
#include "skin/engine/data/skintables.h"
#include "ui/color.h"

#include <gtest/gtest.h>

namespace skin {
namespace {

// Checks the in-memory skin tables with records filled in by hand, so no skin has to be read from
// disk. Sections go into gd, masks into ma and patterns into pa, and the lookups answer with a
// position in one of those vectors or with -1. The order of the records is therefore part of the
// expected numbers: inserting one in the middle shifts the results after it. Tests of cached
// indexes fill the vectors first and then call InitConstantIndexes or InitMaskIndexes, which look
// the names up.
SectionData MakeSection(core::StringView name, core::StringView parent = {})
{
    SectionData s;
    s.ClassName = core::String(name);
    s.ParentClass = core::String(parent);
    return s;
}

// Sets the section, the property name and the kind, and leaves the image rectangle and counts at
// their defaults. The kind falls back to itisaBorder, so an entry below without a third argument
// is a border mask and is not found by a texture lookup.
MaskData MakeMask(core::StringView section, core::StringView name, TacImgType type = itisaBorder)
{
    MaskData m;
    m.ClassName = core::String(section);
    m.PropertyName = core::String(name);
    m.ImgType = type;
    return m;
}

TEST(SkinRecords, NewRecordsAreAllZeroOrEmpty)
{
    SectionData s;
    EXPECT_TRUE(s.ClassName.empty() && s.ParentClass.empty() && s.GradientData.empty());
    EXPECT_EQ(s.Color, 0u);
    EXPECT_EQ(s.HotColor, 0u);
    // The bitwise OR of two values is 0 only when both are 0, so one comparison covers the normal
    // and the hot colour. The checks on the index and margin fields below use the same trick.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s.FontColor[i] | s.HotFontColor[i], 0u);
    EXPECT_FALSE(s.ShowFocus || s.FadingEnabled || s.GiveOwnFont || s.ReservedBoolean);
    EXPECT_EQ(s.FadingIterations, 0);
    EXPECT_EQ(s.BorderIndex | s.ImgTL | s.ImgTR | s.ImgBL | s.ImgBR, 0);
    EXPECT_TRUE(s.GradientArray.empty() && s.HotGradientArray.empty());

    MaskData m;
    EXPECT_FALSE(m.Bmp);
    EXPECT_EQ(m.R, Rect{});
    EXPECT_EQ(m.ImageCount | m.MaskType | m.BorderWidth | m.DrawMode | m.WL | m.WT | m.WR | m.WB, 0);
    EXPECT_EQ(m.ImgType, itisaBorder);
    EXPECT_EQ(m.Manager, nullptr);

    TsSkinData d;
    EXPECT_EQ(d.Version, 0.0);
    EXPECT_FALSE(d.Active);
    EXPECT_EQ(d.ExTitleHeight | d.Shadow1Blur | d.BIKeepHUE, 0);
}

// The expected numbers follow width / ImageCount and height / (MaskType + 1), rounded down. 91 / 2
// gives 45 and 41 / 3 gives 13. An ImageCount of 0 or a MaskType of -1 would make the divisor 0,
// and the answer is then 0. The third case starts at (10, 5), so it fails if Right and Bottom are
// taken for the size.
TEST(SkinRecords, MaskImageWidthAndStateHeight)
{
    struct Case {
        Rect r;
        int imageCount, maskType, width, height;
    } cases[] = {
        {{0, 0, 90, 40}, 0, 0, 0, 40}, {{0, 0, 90, 40}, 3, 1, 30, 20}, {{10, 5, 100, 45}, 3, 0, 30, 40},
        {{0, 0, 90, 40}, 3, -1, 30, 0}, {{0, 0, 91, 41}, 2, 2, 45, 13},
    };
    for (const Case& c : cases) {
        MaskData m;
        m.R = c.r;
        m.ImageCount = int16_t(c.imageCount);
        m.MaskType = int16_t(c.maskType);
        EXPECT_EQ(MaskImageWidth(m), c.width);
        EXPECT_EQ(MaskStateHeight(m), c.height);
    }
}

class SkinTablesTest : public ::testing::Test {
protected:
    // BUTTON, MYBUTTON (parent BUTTON), LOOPA <-> LOOPB, SELF naming itself, BUTTON again.
    void SetUp() override
    {
        // Positions are BUTTON 0, MYBUTTON 1, LOOPA 2, LOOPB 3, SELF 4 and the second BUTTON 5.
        // The twin names a parent, X, that has no section, so it differs from the first BUTTON.
        t.gd = {MakeSection(u"BUTTON"),       MakeSection(u"MYBUTTON", u"BUTTON"), MakeSection(u"LOOPA", u"LOOPB"),
                MakeSection(u"LOOPB", u"LOOPA"), MakeSection(u"SELF", u"SELF"),     MakeSection(u"BUTTON", u"X")};
        // Mask 3 repeats mask 0, so a search that ran on to the last match would answer 3 instead
        // of 0. Mask 2 has the same property name as mask 1 but another kind.
        t.ma = {MakeMask(u"BUTTON", u"BORDERSMASK"), MakeMask(u"BUTTON", u"PATTERN", itisaTexture),
                MakeMask(u"MYBUTTON", u"PATTERN", itisaGlyph), MakeMask(u"BUTTON", u"BORDERSMASK")};
        t.pa.resize(2);
        t.pa[0].ClassName = u"BUTTON";
        t.pa[0].PropertyName = u"PATTERN";
        t.pa[1].ClassName = u"LOOPB";
        t.pa[1].PropertyName = u"HOTPATTERN";
    }
    SkinTables t;
};

TEST_F(SkinTablesTest, SectionLookupIsExactAndFindsTheFirstOfTwins)
{
    // BUTTON stands at 0 and 5, and the first one wins.
    EXPECT_EQ(t.GetSkinIndex(u"BUTTON"), 0);
    EXPECT_EQ(t.GetSkinIndex(u"button"), -1);
    EXPECT_EQ(t.GetSkinIndex(u""), -1);
    EXPECT_EQ(t.GetSkinIndex(u"SELF"), 4);
    // Six sections make 5 the last valid index and 6 the first one past the end. The four masks
    // below end at 3 in the same way.
    EXPECT_TRUE(t.IsValidSkinIndex(5));
    EXPECT_FALSE(t.IsValidSkinIndex(6));
    EXPECT_FALSE(t.IsValidSkinIndex(-1));
    EXPECT_TRUE(t.IsValidImgIndex(3));
    EXPECT_FALSE(t.IsValidImgIndex(4));
}

// There are two forms of GetMaskIndex. The one that takes a section index goes on to the parents:
// MYBUTTON has no BORDERSMASK, so it gets mask 0 of BUTTON. The one that takes only names stays in
// the named section and answers -1 there. LOOPA and LOOPB name each other and SELF names itself,
// so the parent search has to stop by itself for this test to finish.
TEST_F(SkinTablesTest, MaskLookupsSearchParentsAndEndEveryLoop)
{
    struct Case {
        int skinIndex;
        const char16_t *section, *mask;
        // With an index of -1 the parent form answers -1 even though BUTTON.BORDERSMASK exists,
        // while the form without an index still finds it at 0.
        int withParents, withoutParents;
    } cases[] = {
        {0, u"BUTTON", u"BORDERSMASK", 0, 0},  {1, u"MYBUTTON", u"BORDERSMASK", 0, -1},
        {1, u"MYBUTTON", u"PATTERN", 2, 2},    {2, u"LOOPA", u"BORDERSMASK", -1, -1},
        {3, u"LOOPB", u"GLYPHMASK", -1, -1},   {4, u"SELF", u"BORDERSMASK", -1, -1},
        {-1, u"BUTTON", u"BORDERSMASK", -1, 0}, {0, u"", u"BORDERSMASK", -1, -1},
        {0, u"BUTTON", u"bordersmask", -1, -1},
    };
    for (const Case& c : cases) {
        // Prints the first character of the section as a number, which is 0 for the empty section
        // name.
        SCOPED_TRACE(testing::Message() << c.skinIndex << " " << int(c.section[0]));
        EXPECT_EQ(t.GetMaskIndex(c.skinIndex, c.section, c.mask), c.withParents);
        EXPECT_EQ(t.GetMaskIndex(c.section, c.mask), c.withoutParents);
    }
}

TEST_F(SkinTablesTest, TextureLookupSkipsMasksOfAnotherKind)
{
    // MYBUTTON's own "PATTERN" is a glyph, so the texture comes from BUTTON.
    EXPECT_EQ(t.GetTextureIndex(1, u"MYBUTTON", u"PATTERN"), 1);
    // The mask exists at 0 but is a border, so the name alone is not enough for a texture.
    EXPECT_EQ(t.GetTextureIndex(0, u"BUTTON", u"BORDERSMASK"), -1);
    EXPECT_EQ(t.GetTextureIndex(2, u"LOOPA", u"PATTERN"), -1);
    // Pattern indexes count in pa, not in ma. MYBUTTON has no pattern there and gets entry 0 from
    // its parent BUTTON; LOOPA gets entry 1 from LOOPB in the next line.
    EXPECT_EQ(t.GetPatternIndex(1, u"MYBUTTON", u"PATTERN"), 0);
    EXPECT_EQ(t.GetPatternIndex(2, u"LOOPA", u"HOTPATTERN"), 1);
    EXPECT_EQ(t.GetPatternIndex(3, u"LOOPB", u"PATTERN"), -1);
    // With no records at all even section index 0 is out of range, and both lookups have to answer
    // -1 without reading a record.
    SkinTables empty;
    EXPECT_EQ(empty.GetTextureIndex(0, u"BUTTON", u"PATTERN"), -1);
    EXPECT_EQ(empty.GetPatternIndex(0, u"BUTTON", u"PATTERN"), -1);
}

// The margins are tried in this order: the mask's own WL, WT, WR and WB, then BorderWidth, then
// the size of one image. Record 2 has both of the first two and shows that its own margins win
// over the 9.
TEST(SkinTables, MarginQueriesFallBackToBorderWidthAndImageSize)
{
    SkinTables t;
    MaskData bare;
    bare.R = {0, 0, 90, 40};
    MaskData widths = bare;
    widths.WL = 3, widths.WT = 4, widths.WR = 5, widths.WB = 6, widths.BorderWidth = 9;
    MaskData border = bare;
    border.BorderWidth = 7;
    MaskData rows = bare;
    rows.MaskType = 1;
    // Two equal bare records are needed because MaskWidthLeft changes the record it is asked
    // about: it turns an ImageCount of 0 into 1. Record 0 shows that change, record 1 shows that
    // MaskWidthRight does not make it.
    t.ma = {bare, bare, widths, border, rows};

    EXPECT_EQ(t.MaskWidthRight(1), 0); // ImageCount 0, and this query leaves it so
    EXPECT_EQ(t.ma[1].ImageCount, 0);
    EXPECT_EQ(t.MaskWidthLeft(0), 90);
    EXPECT_EQ(t.ma[0].ImageCount, 1);
    EXPECT_EQ(t.MaskWidthRight(0), 90);
    // Packs four one-digit margins into one number, so 3, 4, 5 and 6 must come back in the order
    // left, top, right, bottom.
    EXPECT_EQ(t.MaskWidthLeft(2) * 1000 + t.MaskWidthTop(2) * 100 + t.MaskWidthRight(2) * 10 + t.MaskWidthBottom(2),
              3456);
    EXPECT_EQ(t.MaskWidthLeft(3) + t.MaskWidthTop(3) + t.MaskWidthRight(3) + t.MaskWidthBottom(3), 28);
    // MaskType 1 means two rows of images, so a height of 40 gives 20.
    EXPECT_EQ(t.MaskWidthTop(4), 20);
    EXPECT_EQ(t.MaskWidthBottom(1), 40);
}

// Without any section the getters fall back. The two highlight getters return the system colour
// constants as they are, while the global and edit colours are expected after ColorToRGB.
TEST(SkinTables, GlobalColoursAndTheirMarkers)
{
    SkinTables t;
    EXPECT_EQ(t.GetGlobalColor(), ui::ColorToRGB(ui::clBtnFace));
    EXPECT_EQ(t.GetGlobalFontColor(), MaskKeyColor);
    EXPECT_EQ(t.GetActiveEditColor(), ui::ColorToRGB(ui::clWindow));
    EXPECT_EQ(t.GetActiveEditFontColor(), MaskKeyColor);
    EXPECT_EQ(t.GetHighLightColor(), ui::clHighlight);
    EXPECT_EQ(t.GetHighLightFontColor(), ui::clHighlightText);

    SectionData global = MakeSection(u"GLOBALINFO");
    global.Color = 0x112233;
    global.FontColor[0] = 0x445566;
    global.HotColor = 0x778899;
    SectionData edit = MakeSection(u"EDIT");
    edit.HotFontColor[0] = 0x0000AA;
    SectionData menu = MakeSection(u"MENUITEM");
    menu.HotColor = 0xFFFFFF;
    menu.HotFontColor[0] = 0x00BB00;
    t.gd = {global, edit, menu};
    // Has to come after gd is filled, because the positions of the named sections are looked up
    // here.
    t.InitConstantIndexes();
    EXPECT_EQ(t.GetGlobalColor(), 0x112233u);
    EXPECT_EQ(t.GlobalFontColor(), 0x445566u);
    // The active edit colour is the HotColor of GLOBALINFO, but its font colour is the first
    // HotFontColor of EDIT.
    EXPECT_EQ(t.GetActiveEditColor(), 0x778899u);
    EXPECT_EQ(t.GetActiveEditFontColor(), 0x0000AAu);
    EXPECT_EQ(t.GetHighLightColor(), ui::clHighlight);
    EXPECT_EQ(t.GetHighLightFontColor(), ui::clHighlightText); // its HotColor says "none"

    // A HotColor of 0xFFFFFF, 0xFF00FF or 0xFFFFFFFF counts as not set, and then the text colour
    // falls back too, even with a usable font colour of 0x00BB00. With a usable HotColor, a font
    // colour of 0 or 0xFF00FF replaces only the text.
    struct Case {
        uint32_t hotColor, hotFont, highlight, highlightText;
    } cases[] = {
        {0x00FF00, 0x00BB00, 0x00FF00, 0x00BB00},
        {0x00FF00, 0, 0x00FF00, ui::clHighlightText},
        {0x00FF00, 0xFF00FF, 0x00FF00, ui::clHighlightText},
        {0xFF00FF, 0x00BB00, ui::clHighlight, ui::clHighlightText},
        {0xFFFFFFFF, 0x00BB00, ui::clHighlight, ui::clHighlightText},
    };
    for (const Case& c : cases) {
        // The record is changed in place without another InitConstantIndexes: the section keeps
        // its position, and the getters read its colours at the time of the call.
        t.gd[2].HotColor = c.hotColor;
        t.gd[2].HotFontColor[0] = c.hotFont;
        EXPECT_EQ(t.GetHighLightColor(), c.highlight);
        EXPECT_EQ(t.GetHighLightFontColor(), c.highlightText);
    }
}

TEST(SkinTables, MaskIndexesOfSectionsComeFromThemOrTheirParents)
{
    SkinTables t;
    SectionData global = MakeSection(u"GLOBALINFO");
    // 7 and 8 differ from the position of GLOBALINFO's own BORDERSMASK, which is 0, so an
    // overwrite would show.
    global.BorderIndex = 7;
    global.ImgTL = 8;
    t.gd = {global, MakeSection(u"PANEL"), MakeSection(u"MYPANEL", u"PANEL")};
    t.ma = {MakeMask(u"GLOBALINFO", u"BORDERSMASK"), MakeMask(u"PANEL", u"BORDERSMASK"),
            MakeMask(u"MYPANEL", u"IMGTOPLEFT"), MakeMask(u"PANEL", u"IMGBTMRIGHT")};
    t.InitMaskIndexes();
    EXPECT_EQ(t.gd[0].BorderIndex, 7); // the skin-wide record keeps what the reader gave it
    EXPECT_EQ(t.gd[0].ImgTL, 8);
    // One row each for PANEL and MYPANEL, with the columns border, top left, top right, bottom
    // left and bottom right. MYPANEL owns only mask 2 and takes 1 and 3 from PANEL.
    const int expected[2][5] = {{1, -1, -1, -1, 3}, {1, 2, -1, -1, 3}};
    for (int i = 0; i < 2; ++i) {
        const SectionData& s = t.gd[size_t(i + 1)];
        EXPECT_EQ(s.BorderIndex, expected[i][0]);
        EXPECT_EQ(s.ImgTL, expected[i][1]);
        EXPECT_EQ(s.ImgTR, expected[i][2]);
        EXPECT_EQ(s.ImgBL, expected[i][3]);
        EXPECT_EQ(s.ImgBR, expected[i][4]);
    }
}

TEST(SkinTables, ConstantIndexesOfAFullSkinAndThenAnEmptyOne)
{
    SkinTables t;
    // TABBOTTOM stands before its parent TABSIDE, so the parent search cannot rely on parents
    // coming first.
    t.gd = {MakeSection(u"GLOBALINFO"),         MakeSection(u"TAB"),
            MakeSection(u"TABTOP", u"TAB"),     MakeSection(u"TABBOTTOM", u"TABSIDE"),
            MakeSection(u"TABSIDE"),            MakeSection(u"SCROLLBTNTOP"),
            MakeSection(u"SCROLLSLIDERV"),      MakeSection(u"COMBOBTN"),
            MakeSection(u"COMBOBOX", u"COMBOBTN"), MakeSection(u"SCROLLBAR2V")};
    t.ma = {MakeMask(u"GLOBALINFO", u"BOXCHECKED"),     MakeMask(u"GLOBALINFO", u"SMALLGRAYED"),
            MakeMask(u"GLOBALINFO", u"EXBORDER"),       MakeMask(u"TAB", u"BORDERSMASK"),
            MakeMask(u"TABSIDE", u"BORDERSMASK"),       MakeMask(u"SCROLLBTNTOP", u"GLYPHMASK"),
            MakeMask(u"SCROLLBTNTOP", u"HOTPATTERN"),   MakeMask(u"SCROLLSLIDERV", u"GLYPHMASK"),
            MakeMask(u"COMBOBTN", u"PATTERN", itisaTexture), MakeMask(u"COMBOBTN", u"GLYPHMASK"),
            MakeMask(u"SCROLLBAR2V", u"PATTERN")};
    t.InitConstantIndexes();
    // A reference, so it shows the new values after Clear and the second InitConstantIndexes as
    // well.
    const TConstantSkinData& c = t.ConstData;
    EXPECT_EQ(c.IndexGLobalInfo, 0);
    EXPECT_EQ(c.CheckBoxChecked, 0);
    EXPECT_EQ(c.CheckBoxGrayed, -1);
    EXPECT_EQ(c.SmallCheckBoxGrayed, 1);
    EXPECT_EQ(c.ExBorder, 2);
    // Each tab side takes the border mask of its own parent.
    EXPECT_EQ(c.IndexTabTop, 2);
    EXPECT_EQ(c.MaskTabTop, 3);
    EXPECT_EQ(c.MaskTabBottom, 4);
    EXPECT_EQ(c.IndexTabLeft, -1);
    EXPECT_EQ(c.MaskTabLeft, -1);
    EXPECT_EQ(c.IndexScrollTop, 5);
    EXPECT_EQ(c.MaskArrowTop, 5);
    EXPECT_EQ(c.IndexBGHotScrollTop, 6);
    EXPECT_EQ(c.IndexBGScrollTop, -1);
    EXPECT_EQ(c.MaskSliderGlyphVert, 7);
    EXPECT_EQ(c.IndexSliderVert, 6);
    EXPECT_EQ(c.ComboBtnIndex, 7);
    EXPECT_EQ(c.ComboBtnBG, 8);
    EXPECT_EQ(c.ComboBtnBGHot, -1);
    // COMBOBTN has a GLYPHMASK at 9, which a parent search from COMBOBOX would have found.
    EXPECT_EQ(c.ComboGlyph, -1); // no parent search for the combo glyph
    EXPECT_EQ(c.IndexScrollBar2V, 9);
    EXPECT_EQ(c.BGScrollBar2V, 10);
    EXPECT_EQ(c.BGHotScrollBar2V, -1);

    // The next skin lacks every section: arrows and slider glyphs follow the other fields to -1
    // instead of pointing into the rebuilt mask table.
    t.Clear();
    EXPECT_FALSE(t.IsValidSkinIndex(0));
    EXPECT_FALSE(t.IsValidImgIndex(0));
    t.InitConstantIndexes();
    // Walks the fields by pointer, which relies on everything declared from IndexGLobalInfo to
    // SmallCheckBoxGrayed being int16_t and lying side by side. The combo fields are checked by
    // name after the loop.
    const int16_t* first = &c.IndexGLobalInfo;
    const int16_t* last = &c.SmallCheckBoxGrayed;
    for (const int16_t* p = first; p <= last; ++p)
        EXPECT_EQ(*p, -1) << "field " << (p - first);
    EXPECT_EQ(c.ComboBtnIndex, -1);
    EXPECT_EQ(c.ComboBtnBorder, -1);
    EXPECT_EQ(c.ComboBtnBG, -1);
    EXPECT_EQ(c.ComboBtnBGHot, -1);
    EXPECT_EQ(c.ComboGlyph, -1);
}

} // namespace
} // namespace skin
