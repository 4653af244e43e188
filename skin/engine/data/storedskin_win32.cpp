// Stored skins: the items, the import of a folder skin and the reading into the skin tables.
#include "skin/engine/data/storedskin.h"

#include "core/convert.h"
#include "core/fileio.h"
#include "core/inifile.h"
#include "core/path.h"
#include "skin/engine/data/maskvalue.h"
#include "ui/bitmap.h"
#include "ui/jpegimage.h"
#include "ui/propinfo.h"

namespace skin {

// Moves a skin between its three forms: a folder of files, the stored items kept with a form, and
// the tables the painters use. On import the options document is walked twice, first for masks and
// then for JPEG patterns, and each usable value becomes one item. On reading, the items are turned
// back into table entries, with names in capitals and default layouts and margins filled in. A
// mask item with a Name carries its own picture, one without is a rectangle of the master bitmap,
// and both directions depend on that rule. The property registration exposes the same fields by
// name.
TsSkinImage::TsSkinImage(core::Collection* collection)
    : core::CollectionItem(collection), m_image(std::make_unique<ui::Bitmap>())
{
}
TsSkinImage::~TsSkinImage() = default;

// The content is assigned into the bitmap this item already owns, so a reference obtained from
// Image() stays valid. A source of another class is passed to the base class and none of the
// fields here are touched.
void TsSkinImage::Assign(const core::Persistent& source)
{
    const auto* s = dynamic_cast<const TsSkinImage*>(&source);
    if (!s) {
        core::CollectionItem::Assign(source);
        return;
    }
    m_image->Assign(*s->m_image);
    Name = s->Name, SectionName = s->SectionName, PropertyName = s->PropertyName;
    MaskType = s->MaskType, ImageCount = s->ImageCount, Top = s->Top, Left = s->Left, Right = s->Right;
    Bottom = s->Bottom, BorderWidth = s->BorderWidth, StretchMode = s->StretchMode, ImgType = s->ImgType;
    WR = s->WR, WT = s->WT, WL = s->WL, WB = s->WB;
}

TsSkinPattern::TsSkinPattern(core::Collection* collection)
    : core::CollectionItem(collection), m_image(std::make_unique<ui::JpegImage>())
{
}
TsSkinPattern::~TsSkinPattern() = default;

void TsSkinPattern::Assign(const core::Persistent& source)
{
    const auto* s = dynamic_cast<const TsSkinPattern*>(&source);
    if (!s) {
        core::CollectionItem::Assign(source);
        return;
    }
    // An empty picture is a normal state: a pattern that repeats an earlier file name has none. In
    // that case only the names are carried over, and ReadStoredPatterns later finds the picture
    // through Name.
    if (!s->m_image->Empty())
        m_image->Assign(*s->m_image);
    Name = s->Name, SectionName = s->SectionName, PropertyName = s->PropertyName;
}

// The three collections get this item as their owner. The master bitmap object exists from the
// start, so MasterBitmap() can return a reference even before a skin has been loaded.
TsStoredSkin::TsStoredSkin(core::Collection* collection)
    : core::CollectionItem(collection), Images(this), GeneralData(this), Patterns(this),
      m_master(std::make_unique<ui::Bitmap>())
{
}
TsStoredSkin::~TsStoredSkin() = default;

void TsStoredSkin::Assign(const core::Persistent& source)
{
    const auto* s = dynamic_cast<const TsStoredSkin*>(&source);
    if (!s) {
        core::CollectionItem::Assign(source);
        return;
    }
    PackedData.Clear();
    // Copying moves the read position of the source's stream, hence the casts from const. Code
    // that is halfway through reading the source's PackedData loses its place.
    const_cast<core::MemoryStream&>(s->PackedData).SetPosition(0);
    PackedData.LoadFromStream(const_cast<core::MemoryStream&>(s->PackedData));
    Name = s->Name;
    GeneralData.Assign(s->GeneralData);
    Images.Assign(s->Images);
    Patterns.Assign(s->Patterns);
    m_master->Assign(*s->m_master);
    Shadow1Color = s->Shadow1Color, Shadow1Offset = s->Shadow1Offset, Shadow1Blur = s->Shadow1Blur;
    Shadow1Transparency = s->Shadow1Transparency, BorderColor = s->BorderColor, Version = s->Version;
    Author = s->Author, Description = s->Description;
}

std::vector<ui::BinaryProperty> TsStoredSkin::BinaryProperties()
{
    return {ui::MemoryStreamProperty(u"Data", PackedData)};
}

// Sections are appended to generals without emptying it first, so a caller that wants a fresh list
// clears it, as LoadSkin does.
void TsStoredSkin::LoadFromIni(TsSkinGenerals& generals, const core::CustomIniFile& sf, TsSkinData* skinData)
{
    core::FormatSettings dot;
    // The decimal point is fixed, so VERSION=5.20 gives 5.2 even where the system's separator is a
    // comma. Text that does not parse gives 0.
    dot.DecimalSeparator = u'.';
    double version = 0;
    Version = core::TryStrToFloat(sf.ReadString(u"GLOBALINFO", u"VERSION", {}), version, dot) ? version : 0;
    if (skinData)
        skinData->Version = Version;
    Author = sf.ReadString(u"GLOBALINFO", u"AUTHOR", {});
    Description = sf.ReadString(u"GLOBALINFO", u"DESCRIPTION", {});
    // The defaults for absent keys are not the initial values of the members: a missing
    // SHADOW1OFFSET gives 1 and a missing SHADOW1TRANSPARENCY gives 50, while a new item has 0 for
    // both.
    Shadow1Color = uint32_t(core::StrToInt(sf.ReadString(u"GLOBALINFO", u"SHADOW1COLOR", u"0")));
    Shadow1Offset = core::StrToInt(sf.ReadString(u"GLOBALINFO", u"SHADOW1OFFSET", u"1"));
    Shadow1Blur = core::StrToInt(sf.ReadString(u"GLOBALINFO", u"SHADOW1BLUR", u"-1"));
    Shadow1Transparency = core::StrToInt(sf.ReadString(u"GLOBALINFO", u"SHADOW1TRANSPARENCY", u"50"));
    BorderColor = uint32_t(sf.ReadInteger(u"GLOBALINFO", u"BORDERCOLOR", 0));
    ReadStoredGenerals(sf, generals);
}

namespace {

// A colon marks a path with a drive, which is used as it stands. Other names are joined without
// adding a separator, so folder must end in one: "C:\Skins\" and "a.bmp" give "C:\Skins\a.bmp".
core::String InFolder(const core::String& folder, const core::String& name)
{
    return name.find(u':') != core::String::npos ? name : folder + name;
}

// Other readers may have the file open at the same time, but not writers. Callers check that the
// file exists first, and the stream closes when the function returns.
void LoadBitmapFile(ui::Bitmap& bmp, const core::String& file)
{
    core::FileStream stream(file, core::fmOpenRead | core::fmShareDenyWrite);
    bmp.LoadFromStream(stream);
}

// Copies only what the rectangle-bearing forms have in common. Border width, stretch mode and
// margins are left to ImportMask, because which of them apply depends on the form of the value.
void SetRect(TsSkinImage& img, const MaskData& m)
{
    img.Left = m.R.Left, img.Top = m.R.Top, img.Right = m.R.Right, img.Bottom = m.R.Bottom;
    img.ImageCount = m.ImageCount, img.MaskType = m.MaskType, img.ImgType = m.ImgType;
}

// Turns one value of the options document into at most one item of skin.Images. Values that name a
// file load their own bitmap; the remaining forms describe an area of the master bitmap and store
// numbers only. A value that is no mask is passed over silently, so LoadSkin can offer every key
// it meets.
void ImportMask(TsStoredSkin& skin, const core::String& folder, const core::String& section, const core::String& key,
                const core::String& value)
{
    MaskForm form = MaskFormOf(value);
    if (form == MaskForm::None)
        return;
    if (form == MaskForm::OwnImage || form == MaskForm::BitmapFile) {
        core::String file = MaskFileName(form, value);
        // The extension is matched in capitals only. A value naming another kind of file, or a
        // file that is not on disk, adds no item.
        if (file.find(u".BMP") == core::String::npos || !core::FileExists(InFolder(folder, file)))
            return;
        TsSkinImage& img = *skin.Images.Add<TsSkinImage>();
        // A non-empty Name is what later tells ReadStoredMasks to use the item's own picture
        // instead of the master bitmap. The folder part is dropped, since the picture travels
        // inside the item.
        img.Name = core::ExtractFileName(file);
        LoadBitmapFile(img.Image(), InFolder(folder, file));
        // The item was added before its picture was read, so one that turns out to have no width
        // is deleted again instead of leaving an unusable entry behind.
        if (img.Image().Width() < 1) {
            delete &img;
            return;
        }
        img.SectionName = section;
        img.PropertyName = key;
        if (form == MaskForm::BitmapFile)
            return; // ImageCount 0: the reader lays it out as three states over two rows
        // The value is parsed together with the size of the picture, which is why the bitmap has
        // to be loaded before this point.
        MaskData m = ParseMaskValue(form, section, key, value, img.Image().Width(), img.Image().Height());
        SetRect(img, m);
        // The folder reader draws own images in mode 4; the stored form keeps that, so that an
        // imported skin paints as the folder does.
        img.StretchMode = m.DrawMode;
        img.WL = m.WL, img.WT = m.WT, img.WR = m.WR, img.WB = m.WB;
        return;
    }
    MaskData m = ParseMaskValue(form, section, key, value);
    TsSkinImage& img = *skin.Images.Add<TsSkinImage>();
    // Textures and rectangles are stored with names in capitals, the other forms with the spelling
    // of the options document. ReadStoredMasks capitalises both for the tables, but hands
    // MaskMargin the spelling stored here.
    bool upper = form == MaskForm::Texture || form == MaskForm::Rectangle;
    img.SectionName = upper ? core::UpperCase(section) : section;
    img.PropertyName = upper ? core::UpperCase(key) : key;
    SetRect(img, m);
    img.BorderWidth = m.BorderWidth;
    img.StretchMode = m.DrawMode;
    // The other forms keep four zero margins, which makes ReadStoredMasks call ApplyMarginRules
    // for them.
    if (form == MaskForm::Border) // its margins, or those computed from BorderWidth or the size
        img.WL = m.WL, img.WT = m.WT, img.WR = m.WR, img.WB = m.WB;
}

} // namespace

// GeneralData and Images are emptied before they are filled, because LoadFromIni and ImportMask
// only append.
void TsStoredSkin::LoadSkin(const core::CustomIniFile& sf, TsSkinData* skinData)
{
    const core::String folder = core::ExtractFilePath(sf.FileName());
    GeneralData.Clear();
    LoadFromIni(GeneralData, sf, skinData);
    Images.Clear();
    core::String master = InFolder(folder, sf.ReadString(u"GLOBALINFO", u"MASTERBITMAP", {}));
    if (core::FileExists(master))
        LoadBitmapFile(*m_master, master);

    core::StringList sections, keys;
    sf.ReadSections(sections);
    for (int s = 0; s < sections.Count(); ++s) {
        sf.ReadSection(sections[s], keys);
        for (int k = 0; k < keys.Count(); ++k) {
            // This value names the master bitmap, which has been loaded above; passed on, it would
            // be treated as a candidate for a mask.
            if (sections[s] == u"GLOBALINFO" && keys[k] == u"MASTERBITMAP")
                continue;
            ImportMask(*this, folder, sections[s], keys[k], sf.ReadString(sections[s], keys[k], u"-"));
        }
    }
    for (int s = 0; s < sections.Count(); ++s) {
        sf.ReadSection(sections[s], keys);
        for (int k = 0; k < keys.Count(); ++k) {
            core::String value = sf.ReadString(sections[s], keys[k], u"-");
            // The extension is looked for in a capitalised copy, so "Wood.jpg" and "WOOD.JPEG"
            // both match, while the value itself keeps its spelling for the file name.
            core::String upper = core::UpperCase(value);
            if (upper.find(u".JPG") == core::String::npos && upper.find(u".JPEG") == core::String::npos)
                continue;
            core::String file = InFolder(folder, value);
            if (!core::FileExists(file))
                continue;
            core::String name = core::ExtractFileName(value);
            bool held = false;
            // Looks for an earlier pattern with the same bare file name that has a picture. If
            // three keys name wood.jpg, three patterns are added, but the file is read only for
            // the first; the other two stay empty and refer to it by Name.
            for (int i = 0; i < Patterns.Count() && !held; ++i)
                held = Patterns.Item(i)->Name == name && !Patterns.Item(i)->Image().Empty();
            TsSkinPattern& p = *Patterns.Add<TsSkinPattern>();
            p.Name = name;
            p.SectionName = sections[s];
            p.PropertyName = keys[k];
            if (!held) {
                core::FileStream stream(file, core::fmOpenRead | core::fmShareDenyWrite);
                p.Image().LoadFromStream(stream);
            }
        }
    }
}

int TsStoredSkins::IndexOf(core::StringView skinName) const
{
    for (int i = 0; i < Count(); ++i)
        if (Item(i)->Name == skinName)
            return i;
    return -1;
}

namespace {

// Makes a property from a pointer to a member. Values pass through as int64_t and are cast back to
// the type of the field, so one template serves int, colour and enum fields: a Shadow1Blur of -1
// goes out as -1 and comes back as -1. The object is cast without a check, so the entry may only
// be registered for class T.
template <class T, class F> ui::PropInfo OrdField(core::StringView name, F T::*field, ui::PropKind kind = ui::pkOrdinal)
{
    return ui::OrdProperty(
        name, [field](core::Object& o) { return int64_t(static_cast<T&>(o).*field); },
        [field](core::Object& o, int64_t v) { static_cast<T&>(o).*field = F(v); }, kind);
}

// The item's own picture, changed in place; assigning another bitmap copies it.
template <class T, class Img> ui::PropInfo ImageField(core::StringView name, Img& (T::*get)() const)
{
    return ui::ObjectProperty(
        name, [get](core::Object& o) -> core::Object* { return &(static_cast<T&>(o).*get)(); },
        [get](core::Object& o, core::Object* v) {
            // A null value, or an object that is not a Persistent, fails this cast and leaves the
            // picture as it was.
            if (auto* source = dynamic_cast<core::Persistent*>(v))
                (static_cast<T&>(o).*get)().Assign(*source);
        });
}

} // namespace

void RegisterStoredSkinProperties()
{
    RegisterStoredSectionProperties();
    using I = TsSkinImage;
    ui::RegisterPropClass<I>(
        u"TsSkinImage",
        {StoredTextField<I>(u"SectionName", &I::SectionName), ImageField<I>(u"Image", &I::Image),
         StoredTextField<I>(u"Name", &I::Name), StoredTextField<I>(u"PropertyName", &I::PropertyName),
         OrdField<I>(u"Left", &I::Left), OrdField<I>(u"Top", &I::Top),
         OrdField<I>(u"Right", &I::Right), OrdField<I>(u"Bottom", &I::Bottom),
         OrdField<I>(u"ImageCount", &I::ImageCount), OrdField<I>(u"MaskType", &I::MaskType),
         OrdField<I>(u"BorderWidth", &I::BorderWidth), OrdField<I>(u"StretchMode", &I::StretchMode),
         OrdField<I>(u"ImgType", &I::ImgType), OrdField<I>(u"WL", &I::WL), OrdField<I>(u"WR", &I::WR),
         OrdField<I>(u"WT", &I::WT), OrdField<I>(u"WB", &I::WB)});
    using P = TsSkinPattern;
    ui::RegisterPropClass<P>(u"TsSkinPattern",
                             {StoredTextField<P>(u"SectionName", &P::SectionName), ImageField<P>(u"Image", &P::Image),
                              StoredTextField<P>(u"Name", &P::Name),
                              StoredTextField<P>(u"PropertyName", &P::PropertyName)});
    // Version is a real number, a kind the property registry does not hold: it is read from the
    // item itself.
    using S = TsStoredSkin;
    // The three collections have a getter and no setter, so they are reached and filled in place.
    // The master bitmap does have a setter, which assigns into the existing bitmap.
    ui::RegisterPropClass<S>(
        u"TsStoredSkin",
        {StoredTextField<S>(u"Name", &S::Name), StoredTextField<S>(u"Description", &S::Description),
         StoredTextField<S>(u"Author", &S::Author), ImageField<S>(u"MasterBitmap", &S::MasterBitmap), OrdField<S>(u"Shadow1Offset", &S::Shadow1Offset),
         OrdField<S>(u"Shadow1Color", &S::Shadow1Color, ui::pkColor), OrdField<S>(u"Shadow1Blur", &S::Shadow1Blur),
         OrdField<S>(u"Shadow1Transparency", &S::Shadow1Transparency),
         OrdField<S>(u"BorderColor", &S::BorderColor, ui::pkColor),
         ui::ObjectProperty(u"Images", [](core::Object& o) -> core::Object* { return &static_cast<S&>(o).Images; }),
         ui::ObjectProperty(u"GeneralData",
                            [](core::Object& o) -> core::Object* { return &static_cast<S&>(o).GeneralData; }),
         ui::ObjectProperty(u"Patterns",
                            [](core::Object& o) -> core::Object* { return &static_cast<S&>(o).Patterns; })});
}

// Rebuilds the mask table from the stored items, one entry per item and in their order, so
// position i in the table matches item i.
void ReadStoredMasks(SkinTables& tables, const TsStoredSkin& skin, const void* manager)
{
    while (!tables.ma.empty())
        tables.ma.pop_back();
    // A new bitmap object replaces the old one, so anything that still shares the previous master
    // bitmap keeps it unchanged.
    tables.MasterBitmap = std::make_shared<ui::Bitmap>();
    tables.MasterBitmap->Assign(skin.MasterBitmap());
    // Set after the assignment, so that the table's copy is 24-bit and has the key colour whatever
    // depth the stored picture has.
    tables.MasterBitmap->SetPixelFormat(ui::pf24bit);
    tables.MasterBitmap->SetTransparent(true);
    tables.MasterBitmap->SetTransparentColor(MaskKeyColor);
    for (int i = 0; i < skin.Images.Count(); ++i) {
        const TsSkinImage& img = *skin.Images.Item(i);
        MaskData m;
        if (!img.Name.empty()) {
            m.Bmp = std::make_shared<ui::Bitmap>();
            m.Bmp->Assign(img.Image());
            m.Bmp->SetPixelFormat(ui::pf24bit);
            // An own image is used whole; the rectangle stored with the item is not consulted.
            m.R = {0, 0, m.Bmp->Width(), m.Bmp->Height()};
        } else {
            m.R = {img.Left, img.Top, img.Right, img.Bottom};
        }
        m.PropertyName = core::UpperCase(img.PropertyName);
        m.ClassName = core::UpperCase(img.SectionName);
        m.ImageCount = int16_t(img.ImageCount);
        m.MaskType = int16_t(img.MaskType);
        m.BorderWidth = MaskMargin(img.BorderWidth, img.SectionName, img.PropertyName);
        m.DrawMode = int16_t(img.StretchMode);
        m.ImgType = img.ImgType;
        m.WL = MaskMargin(img.WL, img.SectionName, img.PropertyName);
        m.WT = MaskMargin(img.WT, img.SectionName, img.PropertyName);
        m.WR = MaskMargin(img.WR, img.SectionName, img.PropertyName);
        m.WB = MaskMargin(img.WB, img.SectionName, img.PropertyName);
        // A count of 0 marks a plain bitmap file, imported without a layout. It becomes three
        // states over two rows, so a 90 x 40 picture has cells of 30 x 20. This comes before the
        // margin rules, which receive the completed entry.
        if (m.ImageCount == 0) {
            m.ImageCount = 3;
            m.MaskType = 1;
        }
        // The rules apply only when all four margins are zero. With a left margin of 3 and the
        // others 0, the stored 3, 0, 0, 0 is kept.
        if (m.WL == 0 && m.WT == 0 && m.WR == 0 && m.WB == 0)
            ApplyMarginRules(m);
        m.Manager = manager;
        tables.ma.push_back(std::move(m));
    }
}

void ReadStoredPatterns(SkinTables& tables, const TsStoredSkin& skin)
{
    tables.pa.clear();
    for (int i = 0; i < skin.Patterns.Count(); ++i) {
        const TsSkinPattern& p = *skin.Patterns.Item(i);
        const TsSkinPattern* holder = &p;
        // Ends at once when the pattern has its own picture; otherwise it takes the first pattern
        // of the same Name that has one. If none has, holder stays empty and an entry with an
        // empty picture is still added, so the table keeps one entry per stored pattern.
        for (int j = 0; j < skin.Patterns.Count() && holder->Image().Empty(); ++j)
            if (skin.Patterns.Item(j)->Name == p.Name && !skin.Patterns.Item(j)->Image().Empty())
                holder = skin.Patterns.Item(j);
        auto img = std::make_shared<ui::JpegImage>();
        if (!holder->Image().Empty())
            img->Assign(holder->Image());
        tables.pa.push_back({std::move(img), core::UpperCase(p.SectionName), core::UpperCase(p.PropertyName)});
    }
}

// Fills the skin-wide values first, so that CheckVersion sees the version of this skin, and then
// rebuilds the section table. The mask indexes are set up here too, so the masks should already be
// in the tables when this is called.
void LoadStoredGeneralData(SkinTables& tables, const TsStoredSkin& skin, const GeneralDataContext& context)
{
    TsSkinData& d = tables.SkinData;
    d.Version = skin.Version;
    d.Author = skin.Author;
    d.Description = skin.Description;
    d.Shadow1Color = skin.Shadow1Color;
    d.Shadow1Offset = int16_t(skin.Shadow1Offset);
    d.Shadow1Blur = int16_t(skin.Shadow1Blur);
    d.Shadow1Transparency = int16_t(skin.Shadow1Transparency);
    d.BorderColor = skin.BorderColor;
    CheckVersion(d.Version, context);
    tables.gd.clear();
    LoadStoredSections(tables, skin.GeneralData);
    // Common sections are optional: a null pointer or an empty collection skips them. They are
    // applied before the mask indexes are set up, so that the indexes are worked out on the final
    // list of sections.
    if (context.CommonSections && context.CommonSections->Count() > 0)
        ApplyCommonSections(tables, *context.CommonSections);
    tables.InitMaskIndexes();
    // Runs last, so the colour adjustment works on complete tables.
    if (context.AdjustColors)
        context.AdjustColors(tables);
}

} // namespace skin
