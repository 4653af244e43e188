// Stored skin sections: reading into the section table, importing from and writing to options text.
#include "skin/engine/data/storedsections.h"

#include "core/convert.h"
#include "core/inifile.h"
#include "skin/engine/data/skinoptions.h"
#include "skin/engine/base/utils.h"
#include "ui/color.h"
#include "ui/propinfo.h"

namespace skin {

// Carries section values between three forms: an options document, the stored TsSkinGeneral items
// and the section table gd. ReadStoredGenerals fills items from a document, LoadStoredSections
// turns items into records, and SaveToIni writes items back to a document. Inheritance is resolved
// while reading, so an item holds finished values, yet it keeps its parent's name for the mask and
// pattern lookups. Font colours stay one text inside an item and are split into numbers only for
// the table. Both readers append, so a caller that wants a fresh result has to empty the target
// first.
void TsSkinGeneral::Assign(const core::Persistent& source)
{
    const auto* s = dynamic_cast<const TsSkinGeneral*>(&source);
    if (!s) {
        core::CollectionItem::Assign(source);
        return;
    }
    // The copy is written out field by field, so a new published value has to be added here as
    // well.
    SectionName = s->SectionName, ParentClass = s->ParentClass, Color = s->Color;
    ReservedBoolean = s->ReservedBoolean, FontColor = s->FontColor, HotFontColor = s->HotFontColor;
    Transparency = s->Transparency, GlowCount = s->GlowCount, GlowMargin = s->GlowMargin;
    GradientPercent = s->GradientPercent, GradientData = s->GradientData, ImagePercent = s->ImagePercent;
    ShowFocus = s->ShowFocus, FadingEnabled = s->FadingEnabled, FadingIterations = s->FadingIterations;
    HotColor = s->HotColor, HotTransparency = s->HotTransparency, HotGradientPercent = s->HotGradientPercent;
    HotGradientData = s->HotGradientData, HotImagePercent = s->HotImagePercent, Name = s->Name;
    GiveOwnFont = s->GiveOwnFont;
}

// Turns "255 -1 -1 -1 -1" into 255 and four times 0xFFFFFFFF, since -1 wraps when cast to
// unsigned. A text of four or six words is not used in part: all five colours get the defaults
// below.
void StoredFontColors(core::StringView text, uint32_t (&colors)[5])
{
    const CharSet blank = MakeCharSet(" ");
    if (!text.empty() && CountWords(text, blank) == 5) {
        for (int i = 0; i < 5; ++i)
            colors[i] = uint32_t(core::StrToInt(NthWord(i + 1, text, blank)));
        return;
    }
    colors[0] = 0;
    for (int i = 1; i < 5; ++i)
        colors[i] = 0xFFFFFFFFu;
}

// Records follow the order of the items, so where two items share a name, GetSkinIndex finds the
// earlier one.
void LoadStoredSections(SkinTables& tables, const TsSkinGenerals& generals)
{
    for (int i = 0; i < generals.Count(); ++i) {
        const TsSkinGeneral& g = *generals.Item(i);
        SectionData s;
        s.ClassName = g.SectionName;
        s.ParentClass = g.ParentClass;
        s.Color = g.Color;
        s.ReservedBoolean = g.ReservedBoolean;
        s.GiveOwnFont = g.GiveOwnFont;
        s.GlowCount = g.GlowCount;
        s.GlowMargin = g.GlowMargin;
        s.Transparency = g.Transparency;
        s.GradientPercent = g.GradientPercent;
        s.ImagePercent = g.ImagePercent;
        s.GradientData = g.GradientData;
        // The record keeps both the text and the array parsed from it; the text has to be copied
        // first because the record's own copy is parsed.
        ParseGradientData(s.GradientData, s.GradientArray);
        s.ShowFocus = g.ShowFocus;
        s.FadingEnabled = g.FadingEnabled;
        s.FadingIterations = g.FadingIterations;
        s.HotColor = g.HotColor;
        s.HotTransparency = g.HotTransparency;
        s.HotGradientPercent = g.HotGradientPercent;
        s.HotGradientData = g.HotGradientData;
        ParseGradientData(s.HotGradientData, s.HotGradientArray);
        s.HotImagePercent = g.HotImagePercent;
        StoredFontColors(g.HotFontColor, s.HotFontColor);
        StoredFontColors(g.FontColor, s.FontColor);
        // The mask positions stay at -1 until InitMaskIndexes looks them up, so sections can be
        // loaded before the masks.
        s.BorderIndex = s.ImgTL = s.ImgTR = s.ImgBL = s.ImgBR = -1;
        tables.gd.push_back(std::move(s));
    }
}

namespace {

bool IsTrue(const core::String& v) { return core::UpperCase(v) == u"TRUE"; }

// Joins five keys into one stored text, each looked up through the parents separately, so one text
// can mix a section's own colours with inherited ones. If only FONTCOLOR is given, as 255, the
// result is "255 -1 -1 -1 -1"; if nothing is given, it is "0 -1 -1 -1 -1", which StoredFontColors
// reads as its own defaults.
core::String FiveColors(const core::CustomIniFile& sf, core::StringView section, const char16_t* const (&keys)[5])
{
    core::String text = ReadStrInherited(sf, section, keys[0], u"0");
    for (int i = 1; i < 5; ++i)
        text += u" " + ReadStrInherited(sf, section, keys[i], u"-1");
    return text;
}

// The order of the keys is the order of the words in the stored text. FiveColors and SaveToIni
// both rely on it, so reordering would swap colours in skins already stored.
const char16_t* const kFontKeys[5] = {u"FONTCOLOR", u"TCLEFT", u"TCTOP", u"TCRIGHT", u"TCBOTTOM"};
const char16_t* const kHotFontKeys[5] = {u"HOTFONTCOLOR", u"HOTTCLEFT", u"HOTTCTOP", u"HOTTCRIGHT", u"HOTTCBOTTOM"};

core::String Bool(bool v) { return v ? u"TRUE" : u"FALSE"; }
core::String Dec(int64_t v) { return core::FromUtf8(std::to_string(v)); }

} // namespace

// Creates one item per section of the document, "GLOBALINFO" included if present, but takes only
// the section values from it.
void ReadStoredGenerals(const core::CustomIniFile& sf, TsSkinGenerals& generals)
{
    core::StringList sections;
    sf.ReadSections(sections);
    for (int i = 0; i < sections.Count(); ++i) {
        const core::String& name = sections[i];
        TsSkinGeneral& g = *generals.Add<TsSkinGeneral>();
        g.SectionName = name;
        // Read directly, not through the parents: this key defines the chain, and an inherited
        // value would name the grandparent.
        g.ParentClass = sf.ReadString(name, u"PARENTCLASS", {});
        // A missing colour becomes 0xFFFFFF, and so does -1, which the integer reader treats as
        // missing. The cast keeps the bits of other negative numbers for ColorToRGB.
        g.Color = ui::ColorToRGB(uint32_t(ReadIntInherited(sf, name, u"COLOR", 0xFFFFFF)));
        g.ReservedBoolean = IsTrue(ReadStrInherited(sf, name, u"RESERVEDBOOLEAN", u"FALSE"));
        g.GiveOwnFont = IsTrue(ReadStrInherited(sf, name, u"GIVEOWNFONT", u"FALSE"));
        // With GLOW "?" here and 2 in the parent, the item gets 2; with no value in the whole
        // chain it gets 0.
        g.GlowCount = ReadIntInherited(sf, name, u"GLOW", 0);
        g.GlowMargin = ReadIntInherited(sf, name, u"GLOWMARGIN", 0);
        g.FontColor = FiveColors(sf, name, kFontKeys);
        g.HotFontColor = FiveColors(sf, name, kHotFontKeys);
        g.Transparency = ReadIntInherited(sf, name, u"TRANSPARENCY", 0);
        g.GradientPercent = ReadIntInherited(sf, name, u"GRADIENTPERCENT", 0);
        g.ImagePercent = ReadIntInherited(sf, name, u"IMAGEPERCENT", 0);
        g.GradientData = ReadStrInherited(sf, name, u"GRADIENTDATA", u" ");
        g.ShowFocus = IsTrue(ReadStrInherited(sf, name, u"SHOWFOCUS", u"FALSE"));
        g.FadingEnabled = IsTrue(ReadStrInherited(sf, name, u"FADINGENABLED", u"FALSE"));
        // The default is 5 here, while a newly created item starts with 0.
        g.FadingIterations = ReadIntInherited(sf, name, u"FADINGITERATIONS", 5);
        g.HotColor = ui::ColorToRGB(uint32_t(ReadIntInherited(sf, name, u"HOTCOLOR", 0xFFFFFF)));
        g.HotTransparency = ReadIntInherited(sf, name, u"HOTTRANSPARENCY", 0);
        g.HotGradientPercent = ReadIntInherited(sf, name, u"HOTGRADIENTPERCENT", 0);
        g.HotGradientData = ReadStrInherited(sf, name, u"HOTGRADIENTDATA", u" ");
        g.HotImagePercent = ReadIntInherited(sf, name, u"HOTIMAGEPERCENT", 0);
    }
}

// Writes key by key into sf without clearing it first. Since items hold resolved values, a child
// section is written with its inherited values spelled out, and a later change to the parent
// section no longer reaches them.
void SaveToIni(const TsSkinGenerals& generals, core::CustomIniFile& sf)
{
    const CharSet blank = MakeCharSet(" ");
    // Texts go out trimmed, as a skin file gives them back: the blank that stands for "no gradient"
    // reads back as the empty text, which the reader takes for the same.
    for (int i = 0; i < generals.Count(); ++i) {
        const TsSkinGeneral& g = *generals.Item(i);
        // Without a name there is no section to write the keys under.
        if (g.SectionName.empty())
            continue;
        const core::String& s = g.SectionName;
        sf.WriteString(s, u"PARENTCLASS", core::Trim(g.ParentClass));
        // The signed form keeps the number within the range of a 32-bit int: 0x80000005 goes out
        // as -2147483643, and the cast on reading restores the same bits.
        sf.WriteString(s, u"COLOR", Dec(int32_t(g.Color)));
        sf.WriteString(s, u"RESERVEDBOOLEAN", Bool(g.ReservedBoolean));
        sf.WriteString(s, u"GIVEOWNFONT", Bool(g.GiveOwnFont));
        sf.WriteString(s, u"GLOW", Dec(g.GlowCount));
        sf.WriteString(s, u"GLOWMARGIN", Dec(g.GlowMargin));
        // Word k + 1 goes back to key k, the reverse of FiveColors. A "-1" written here counts as
        // a given text when read again, so it stops the search in the parents, unlike -1 in an
        // integer key.
        for (int k = 0; k < 5; ++k)
            sf.WriteString(s, kFontKeys[k], NthWord(k + 1, g.FontColor, blank));
        for (int k = 0; k < 5; ++k)
            sf.WriteString(s, kHotFontKeys[k], NthWord(k + 1, g.HotFontColor, blank));
        sf.WriteString(s, u"TRANSPARENCY", Dec(g.Transparency));
        sf.WriteString(s, u"GRADIENTPERCENT", Dec(g.GradientPercent));
        sf.WriteString(s, u"IMAGEPERCENT", Dec(g.ImagePercent));
        sf.WriteString(s, u"GRADIENTDATA", core::Trim(g.GradientData));
        sf.WriteString(s, u"SHOWFOCUS", Bool(g.ShowFocus));
        sf.WriteString(s, u"FADINGENABLED", Bool(g.FadingEnabled));
        sf.WriteString(s, u"FADINGITERATIONS", Dec(g.FadingIterations));
        sf.WriteString(s, u"HOTCOLOR", Dec(int32_t(g.HotColor)));
        sf.WriteString(s, u"HOTTRANSPARENCY", Dec(g.HotTransparency));
        sf.WriteString(s, u"HOTGRADIENTPERCENT", Dec(g.HotGradientPercent));
        sf.WriteString(s, u"HOTGRADIENTDATA", core::Trim(g.HotGradientData));
        sf.WriteString(s, u"HOTIMAGEPERCENT", Dec(g.HotImagePercent));
    }
}

void RegisterStoredSectionProperties()
{
    // Builds a property from a pointer to a member, so one helper serves the int, bool and
    // uint32_t fields. The static_cast is unchecked: the accessors may only be called with a
    // TsSkinGeneral.
    auto ord = [](core::StringView name, auto field, ui::PropKind kind = ui::pkOrdinal) {
        return ui::OrdProperty(
            name, [field](core::Object& o) { return int64_t(static_cast<TsSkinGeneral&>(o).*field); },
            [field](core::Object& o, int64_t v) {
                auto& f = static_cast<TsSkinGeneral&>(o).*field;
                // The value is converted to the field's own type: 2 becomes true in a bool, and -1
                // becomes 0xFFFFFFFF in a colour.
                f = std::remove_reference_t<decltype(f)>(v);
            },
            kind);
    };
    using G = TsSkinGeneral;
    // The quoted names identify the values, so renaming a C++ field must leave its text unchanged.
    // Name is published and copied by Assign, but it takes no part in the section table or the
    // options text.
    ui::RegisterPropClass<TsSkinGeneral>(
        u"TsSkinGeneral",
        {StoredTextField<G>(u"SectionName", &G::SectionName), StoredTextField<G>(u"ParentClass", &G::ParentClass),
         StoredTextField<G>(u"FontColor", &G::FontColor), StoredTextField<G>(u"HotFontColor", &G::HotFontColor),
         StoredTextField<G>(u"GradientData", &G::GradientData),
         StoredTextField<G>(u"HotGradientData", &G::HotGradientData), StoredTextField<G>(u"Name", &G::Name),
         ord(u"Color", &TsSkinGeneral::Color, ui::pkColor), ord(u"ReservedBoolean", &TsSkinGeneral::ReservedBoolean),
         ord(u"Transparency", &TsSkinGeneral::Transparency), ord(u"GlowCount", &TsSkinGeneral::GlowCount),
         ord(u"GlowMargin", &TsSkinGeneral::GlowMargin), ord(u"GradientPercent", &TsSkinGeneral::GradientPercent),
         ord(u"ImagePercent", &TsSkinGeneral::ImagePercent), ord(u"ShowFocus", &TsSkinGeneral::ShowFocus),
         ord(u"FadingEnabled", &TsSkinGeneral::FadingEnabled),
         ord(u"FadingIterations", &TsSkinGeneral::FadingIterations),
         ord(u"HotColor", &TsSkinGeneral::HotColor, ui::pkColor),
         ord(u"HotTransparency", &TsSkinGeneral::HotTransparency),
         ord(u"HotGradientPercent", &TsSkinGeneral::HotGradientPercent),
         ord(u"HotImagePercent", &TsSkinGeneral::HotImagePercent), ord(u"GiveOwnFont", &TsSkinGeneral::GiveOwnFont)});
}

} // namespace skin
