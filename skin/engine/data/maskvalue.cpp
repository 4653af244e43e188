// Parser of the mask values of skin options documents.
#include "skin/engine/data/maskvalue.h"

#include "core/convert.h"
#include "core/exception.h"
#include "skin/engine/base/utils.h"

#include <algorithm>
#include <cstdint>

namespace skin {

namespace {

// Turns the text of a mask option into a MaskData in two stages. MaskFormOf first recognises the
// notation from its marker; FillMaskValue then reads the numbers by that form, either from fixed
// columns or as separated words. The forms that use a whole image take its size from the caller as
// their rectangle. Margins come from the value itself, from BorderWidth, or from a third of one
// state image.
bool Contains(core::StringView s, core::StringView part) { return s.find(part) != core::StringView::npos; }

// The field at 1-based column pos of the given width; a value too short gives the text it has, so
// the conversion error names what was there.
int Column(core::StringView value, size_t pos, size_t width)
{
    core::StringView field = pos - 1 < value.size() ? value.substr(pos - 1, width) : core::StringView();
    return core::StrToInt(field);
}

} // namespace

int16_t MaskMargin(int value, core::StringView section, core::StringView key)
{
    // Tested before narrowing, since a cast alone would wrap: 40000 would become -25536.
    if (value < INT16_MIN || value > INT16_MAX)
        throw core::EConvertError(u"Margin " + core::IntToStr(value) + u" of " + core::String(section) + u"." +
                                  core::String(key) + u" is out of range (" +
                                  (value > 0 ? u"at most 32767)" : u"at least -32768)"));
    return int16_t(value);
}

namespace {

// Margins from the image size when the skin gives none: a third of one state image each way. An
// ImageCount of 0 or a MaskType of -1 leaves no image to divide, so the margins stay 0; a rectangle
// so large that a third of it does not fit a margin refuses the skin as a margin given so would.
void RuleA(MaskData& m)
{
    // MaskType + 1 is the number of image rows. A rectangle of 90 by 30 with ImageCount 3 and
    // MaskType 1 is divided by 9 and 6, giving side margins of 10 and top and bottom margins of 5.
    int across = m.ImageCount * 3, down = (m.MaskType + 1) * 3;
    m.WL = m.WR = MaskMargin(across > 0 ? RectWidth(m.R) / across : 0, m.ClassName, m.PropertyName);
    m.WT = m.WB = MaskMargin(down > 0 ? RectHeight(m.R) / down : 0, m.ClassName, m.PropertyName);
}

Rect ColumnRect(core::StringView v)
{
    // Four columns for each number with one separator between, after the marker in column 1:
    // "@0000,0010,0040,0050" gives 0, 10, 40, 50.
    return {Column(v, 2, 4), Column(v, 7, 4), Column(v, 12, 4), Column(v, 17, 4)};
}

} // namespace

// Rectangle, ImageCount, MaskType, BorderWidth and both names must be set before the call. A
// nonzero BorderWidth wins over the image size on all four sides.
void ApplyMarginRules(MaskData& m)
{
    if (m.BorderWidth != 0)
        m.WL = m.WT = m.WR = m.WB = m.BorderWidth;
    else
        RuleA(m);
}

MaskForm MaskFormOf(core::StringView value)
{
    if (value.empty())
        return MaskForm::None;
    switch (value[0]) {
    case u'!': {
        core::String file = NthWord(1, value, MakeCharSet("!"));
        return Contains(file, u".BMP") || Contains(file, u".PNG") ? MaskForm::OwnImage : MaskForm::None;
    }
    case u'@': return MaskForm::Glyph;
    case u'^': return MaskForm::Border;
    case u'~': return MaskForm::Texture;
    default: break;
    }
    // Tested before the file name, so a value holding both "#" and ".BMP" is read as a rectangle.
    if (Contains(value, u"#"))
        return value == u"#" ? MaskForm::None : MaskForm::Rectangle;
    return Contains(core::UpperCase(value), u".BMP") ? MaskForm::BitmapFile : MaskForm::None;
}

core::String MaskFileName(MaskForm form, core::StringView value)
{
    if (form == MaskForm::OwnImage)
        return NthWord(1, value, MakeCharSet("!"));
    if (form == MaskForm::BitmapFile)
        return core::UpperCase(value);
    return {};
}

MaskData ParseMaskValue(MaskForm form, core::StringView section, core::StringView key, core::StringView value,
                        int imageWidth, int imageHeight)
{
    // Starts from a fresh MaskData, because FillMaskValue writes only the members its form uses
    // and leaves the rest as they were.
    MaskData m;
    FillMaskValue(m, form, section, key, value, imageWidth, imageHeight);
    return m;
}

void FillMaskValue(MaskData& m, MaskForm form, core::StringView section, core::StringView key, core::StringView value,
                   int imageWidth, int imageHeight)
{
    m.ClassName = core::String(section);
    m.PropertyName = core::String(key);
    switch (form) {
    case MaskForm::None: break;
    case MaskForm::OwnImage: {
        const CharSet bang = MakeCharSet("!");
        // Words count from 1: file name, ImageCount, MaskType, image type, then the optional
        // margins.
        auto word = [&](int n) { return core::StrToInt(NthWord(n, value, bang)); };
        // A negative code means nothing; the plain border kind is the safe reading.
        m.ImgType = TacImgType(std::clamp(word(4), 0, 4));
        m.R = {0, 0, imageWidth, imageHeight};
        m.ImageCount = int16_t(word(2));
        m.MaskType = int16_t(word(3));
        m.DrawMode = 4;
        // More than four words mean that the margins are given, as words 5 to 8 in the order left,
        // top, right, bottom.
        if (CountWords(value, bang) > 4) {
            m.WL = MaskMargin(word(5), section, key);
            m.WT = MaskMargin(word(6), section, key);
            m.WR = MaskMargin(word(7), section, key);
            m.WB = MaskMargin(word(8), section, key);
        } else {
            RuleA(m);
        }
        break;
    }
    case MaskForm::Glyph:
        m.R = ColumnRect(value);
        m.ImageCount = int16_t(Column(value, 22, 1));
        m.MaskType = int16_t(Column(value, 24, 1));
        m.ImgType = itisaGlyph;
        break;
    case MaskForm::Border:
        m.R = ColumnRect(value);
        m.WL = int16_t(Column(value, 22, 4));
        m.WT = int16_t(Column(value, 27, 4));
        m.WR = int16_t(Column(value, 32, 4));
        m.WB = int16_t(Column(value, 37, 4));
        m.ImageCount = int16_t(Column(value, 42, 1));
        m.MaskType = int16_t(Column(value, 44, 1));
        m.DrawMode = int16_t(Column(value, 46, 1));
        m.BorderWidth = int16_t(Column(value, 48, 1));
        // The margins are derived only when all four are zero; a single nonzero one keeps them all
        // as written. The test comes last because the rules need the counts and BorderWidth read
        // above.
        if (m.WL == 0 && m.WT == 0 && m.WR == 0 && m.WB == 0)
            ApplyMarginRules(m);
        break;
    case MaskForm::Texture:
        m.R = ColumnRect(value);
        m.ImageCount = 1;
        m.DrawMode = int16_t(Column(value, 22, 2));
        // The mask type is optional here: a value of 24 characters or fewer has no column 25 and
        // gets 0.
        m.MaskType = value.size() > 24 ? int16_t(Column(value, 25, 1)) : int16_t(0);
        m.ImgType = itisaTexture;
        break;
    case MaskForm::Rectangle: {
        m.ClassName = core::UpperCase(section);
        m.PropertyName = core::UpperCase(key);
        const CharSet words = MakeCharSet(" ()");
        const CharSet fields = MakeCharSet(", ");
        // Word 1 is the part before the rectangle. "#1 (0,0,90,30) (3,1)" gives the rectangle 0,
        // 0, 90, 30, ImageCount 3 and MaskType 1.
        core::String rect = NthWord(2, value, words);
        core::String counts = NthWord(3, value, words);
        auto field = [&](const core::String& w, int n) { return core::StrToInt(NthWord(n, w, fields)); };
        m.R = {field(rect, 1), field(rect, 2), field(rect, 3), field(rect, 4)};
        m.ImageCount = int16_t(std::max(field(counts, 1), 1));
        m.MaskType = int16_t(std::max(field(counts, 2), 0));
        // The third and fourth counts may be absent; BorderWidth is then 0, which leaves the
        // margins to the image size, and DrawMode is 1.
        int n = CountWords(counts, fields);
        m.BorderWidth = MaskMargin(n > 2 ? std::max(field(counts, 3), 0) : 0, section, key);
        m.DrawMode = int16_t(n > 3 ? field(counts, 4) : 1);
        ApplyMarginRules(m);
        break;
    }
    case MaskForm::BitmapFile:
        m.ClassName = core::UpperCase(section);
        m.PropertyName = core::UpperCase(key);
        m.R = {0, 0, imageWidth, imageHeight};
        // This form carries no numbers, so three images across and two rows are assumed; RuleA
        // needs both values set first.
        m.ImageCount = 3;
        m.MaskType = 1;
        RuleA(m);
        break;
    }
}

} // namespace skin
