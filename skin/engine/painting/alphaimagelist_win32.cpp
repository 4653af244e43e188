// The alpha image list over the common controls' image list.
#include "skin/engine/painting/alphaimagelist.h"

#include "core/fileio.h"
#include "core/flagscope.h"
#include "core/path.h"
#include "skin/engine/painting/graphutils.h"
#include "skin/engine/base/msgbox.h"
#include "skin/engine/painting/pnggraphic.h"
#include "ui/propinfo.h"
#include "skin/engine/data/skinmanager.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace skin {

namespace {

// All eight bytes are compared, so a PNG is known by its content and its file name does not
// matter.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Two zero bytes open many other files as well, so DetectImageFormat also asks for the ico
// extension.
constexpr uint8_t kIcoStart[2] = {0, 0};

// Releases an icon and, once taken, the bitmaps of its ICONINFO.
class IconParts {
public:
    explicit IconParts(HICON icon) : m_icon(icon)
    {
        // GetIconInfo hands out new bitmaps that the caller must delete. On failure the record is
        // zeroed, so the destructor has no stale handle to delete.
        if (m_icon && !GetIconInfo(m_icon, &m_info))
            m_info = {};
    }
    ~IconParts()
    {
        if (m_info.hbmColor)
            DeleteObject(m_info.hbmColor);
        if (m_info.hbmMask)
            DeleteObject(m_info.hbmMask);
        if (m_icon)
            DestroyIcon(m_icon);
    }
    // A copy would delete the same handles a second time.
    IconParts(const IconParts&) = delete;
    IconParts& operator=(const IconParts&) = delete;

    HBITMAP Color() const { return m_info.hbmColor; }
    HBITMAP Mask() const { return m_info.hbmMask; }
    // The colour bitmap as a 32-bit bitmap of our own; false for a monochrome icon.
    bool ColorAs32(ui::Bitmap& bmp) const
    {
        if (!m_info.hbmColor)
            return false;
        bmp.AssignHandle(m_info.hbmColor);
        bmp.SetPixelFormat(ui::pf32bit);
        return !bmp.Empty();
    }

private:
    // Owned from construction on: callers pass an icon made for this object, such as the result of
    // CopyIcon or ImageList_GetIcon.
    HICON m_icon;
    ICONINFO m_info{};
};

// Needs a 32-bit bitmap, as it reads byte x * 4 + 3 of a row: pixel 2 has its alpha in byte 11.
// Stops at the first alpha that is not zero.
bool AnyAlpha(ui::Bitmap& bmp)
{
    const ui::PixelView v = bmp.Pixels();
    for (int y = 0; y < v.Height(); ++y) {
        const uint8_t* row = v.Row(y);
        for (int x = 0; x < v.Width(); ++x)
            if (row[x * 4 + 3] != 0)
                return true;
    }
    return false;
}

// Alpha 255 for every pixel whose colour differs from key; pixels of key stay transparent.
void OpaqueExcept(ui::Bitmap& bmp, uint32_t key)
{
    ui::PixelView v = bmp.Pixels();
    for (int y = 0; y < v.Height(); ++y)
        for (int x = 0; x < v.Width(); ++x) {
            const uint32_t pixel = v.ReadPixel(x, y);
            // Only the low 24 bits are compared, so key must have a zero top byte. With key
            // 0xFF00FF, pixel 0x00FF00FF stays as it is and 0x00102030 becomes 0xFF102030.
            if ((pixel & 0xFFFFFF) != key)
                v.WritePixel(x, y, pixel | 0xFF000000u);
        }
}

// True when the icon's colour bitmap is 32-bit and carries some alpha.
bool IconHasAlpha(HICON icon)
{
    // IconParts destroys the icon it holds, so it gets a copy and the caller keeps its own.
    IconParts parts(CopyIcon(icon));
    BITMAP info{};
    // The depth is read from the icon's own bitmap, because the result of ColorAs32 is 32-bit
    // whatever the source was.
    if (!parts.Color() || !GetObjectW(parts.Color(), sizeof(info), &info) || info.bmBitsPixel != 32)
        return false;
    ui::Bitmap bmp;
    return parts.ColorAs32(bmp) && AnyAlpha(bmp);
}

// Reads from the stream's current position. The icon belongs to the caller, who must destroy it.
HICON PngIcon(core::Stream& stream)
{
    TPNGGraphic png;
    png.LoadFromStream(stream);
    return png.MakeIcon(false);
}

// The first icon of kept ICO data; a file the system does not take raises the icon reader's error.
HICON KeptIcon(core::MemoryStream& data)
{
    HICON icon = IconFromIcoData(data.Memory(), size_t(data.Size()));
    if (!icon)
        throw ui::EInvalidGraphic(u"Icon image is not valid");
    return icon;
}

// The low byte is the major version: Windows XP (5.1) gives true, Vista (6.0) false.
bool WindowsBelow6() { return LOBYTE(LOWORD(GetVersion())) < 6; }

} // namespace

// ---- Items ----

TsImgListItem::TsImgListItem(core::Collection* collection) : core::CollectionItem(collection) {}

TsImgListItems* TsImgListItem::Owner() const { return static_cast<TsImgListItems*>(Collection()); }

void TsImgListItem::Assign(const core::Persistent& source)
{
    // The source does the copying through its AssignTo; an object of another type is left to the
    // base class.
    if (auto* item = dynamic_cast<const TsImgListItem*>(&source))
        item->AssignTo(*this);
    else
        core::CollectionItem::Assign(source);
}

void TsImgListItem::AssignTo(core::Persistent& dest) const
{
    auto* item = dynamic_cast<TsImgListItem*>(&dest);
    if (!item) {
        core::CollectionItem::AssignTo(dest);
        return;
    }
    // The steps below empty the target before reading the source, so an item assigned to itself
    // would lose its image.
    if (item == this)
        return;
    item->ImageFormat = ImageFormat;
    item->PixelFormat = PixelFormat;
    item->ImgData.SetSize(0);
    const int64_t size = const_cast<core::MemoryStream&>(ImgData).Size();
    if (size > 0)
        item->ImgData.WriteBuffer(ImgData.Memory(), size);
    // Writing leaves the position at the end; the next reader must find the first byte.
    item->ImgData.SetPosition(0);
}

std::vector<ui::BinaryProperty> TsImgListItem::BinaryProperties()
{
    return {ui::MemoryStreamProperty(u"ImgData", ImgData)};
}

// Add makes its items through this lambda, which is what allows the static casts to TsImgListItem
// elsewhere.
TsImgListItems::TsImgListItems(TsAlphaImageList* owner)
    : core::Collection([](core::Collection* c) { return new TsImgListItem(c); }, owner), m_owner(owner)
{
}

// ---- The list ----

TsAlphaImageList::TsAlphaImageList(core::Component* owner, int width, int height)
    : ui::ImageList(owner, width, height), m_items(this)
{
}

TsAlphaImageList::~TsAlphaImageList() = default;

// Tells whether the file bytes stay in the items once the system list is built. If not,
// GenerateStdList clears them and the system list alone holds the images.
bool TsAlphaImageList::KeepsData() const { return DoubleData || HasState(core::csDesigning); }

void TsAlphaImageList::AfterConstruction()
{
    ui::ImageList::AfterConstruction();
    // The items may not have been read yet during loading, so Loaded does this work instead.
    if (HasState(core::csLoading))
        return;
    if (!Handle())
        CreateListHandle();
    if (!StdListIsGenerated)
        GenerateStdList();
}

void TsAlphaImageList::Loaded()
{
    ui::ImageList::Loaded();
    if (!Handle())
        CreateListHandle();
    if (!StdListIsGenerated) {
        GenerateStdList();
        // GenerateStdList sets the flag only when there are items. Set here, it also marks a list
        // loaded empty as ready; otherwise Change would keep returning early.
        StdListIsGenerated = true;
    }
}

void TsAlphaImageList::CreateListHandle()
{
    CreateList();
    if (Handle())
        ImageList_SetBkColor(Handle(), CLR_NONE);
}

void TsAlphaImageList::FreeListHandle()
{
    FreeList();
    Change();
}

void TsAlphaImageList::GenerateStdList()
{
    if (!Handle())
        return;
    // Change returns at once while AcChanging is set. As Change can itself call this method, that
    // keeps a rebuild from starting inside another.
    core::FlagScope changing(AcChanging);
    // Index -1 removes all images.
    ImageList_Remove(Handle(), -1);
    for (int i = 0; i < m_items.Count(); ++i) {
        TsImgListItem* item = m_items.Item(i);
        // PngIcon reads from the current position, which earlier use may have moved. KeptIcon
        // takes the whole memory block and does not depend on it.
        item->ImgData.SetPosition(0);
        HICON icon = item->ImageFormat == ifPNG ? PngIcon(item->ImgData) : KeptIcon(item->ImgData);
        if (icon) {
            // Index -1 appends. The system list stores its own copy of the image, so the icon is
            // destroyed right after.
            ImageList_ReplaceIcon(Handle(), -1, icon);
            DestroyIcon(icon);
        }
    }
    if (m_items.Count() > 0) {
        StdListIsGenerated = true;
        if (!KeepsData())
            m_items.Clear();
    }
}

void TsAlphaImageList::Change()
{
    if (AcChanging)
        return;
    ui::ImageList::Change();
    if (!Handle() || HasState(core::csLoading) || HasState(core::csDesigning) || !StdListIsGenerated)
        return;
    // With at least one item per system image the kept files decide: 3 items against 2 images
    // rebuild the list, 3 against 3 leave it alone. With fewer items than images, the loop below
    // looks at the images themselves.
    if (KeepsData() && m_items.Count() >= Count()) {
        // Files were added behind the system list's back: it follows them.
        if (m_items.Count() > Count())
            GenerateStdList();
        return;
    }
    for (int i = 0; i < Count(); ++i) {
        IconParts parts(ImageList_GetIcon(Handle(), i, ILD_NORMAL));
        ui::Bitmap bmp;
        if (!parts.ColorAs32(bmp) || AnyAlpha(bmp))
            continue;
        // Only an image without any alpha gets here. It becomes opaque except where it has the key
        // colour.
        OpaqueExcept(bmp, MaskKeyColor);
        ICONINFO info{};
        info.fIcon = TRUE;
        info.hbmColor = bmp.Handle();
        // CreateIconIndirect copies the bitmaps, so parts still owns this mask and deletes it at
        // the end of the pass.
        info.hbmMask = parts.Mask();
        if (HICON icon = CreateIconIndirect(&info)) {
            ImageList_ReplaceIcon(Handle(), i, icon);
            DestroyIcon(icon);
        }
    }
}

bool TsAlphaImageList::GetBitmap32(int index, ui::Bitmap* image)
{
    if (!Handle() || !image || index < 0 || index >= Count())
        return false;
    // A kept PNG is decoded again, so that another target size is resampled from the file's own
    // pixels and not from the list-sized icon. Everything else takes the system list's icon
    // further down.
    if (KeepsData() && index < m_items.Count() && m_items.Item(index)->ImageFormat == ifPNG &&
        m_items.Item(index)->ImgData.Size() > 0) {
        core::MemoryStream& data = m_items.Item(index)->ImgData;
        data.SetPosition(0);
        TPNGGraphic png;
        png.LoadFromStream(data);
        // At the list's own size the PNG is copied as it is. Otherwise a target that already has a
        // size keeps it: a 32 x 32 PNG in a 16 x 16 list fills a 24 x 24 target completely.
        if (png.Width() == Width() && png.Height() == Height()) {
            image->Assign(static_cast<const ui::Bitmap&>(png));
        } else {
            // An empty target takes the list's size: there is nothing to scale to otherwise.
            if (image->Empty())
                image->SetSize(Width(), Height());
            image->SetPixelFormat(ui::pf32bit);
            ResampleBmp(&png, image, image->Width(), image->Height(), 6);
        }
        // Only the copied PNG can arrive here in another format, since the resampling branch has
        // already set 32-bit.
        if (image->GetPixelFormat() != ui::pf32bit) {
            image->SetPixelFormat(ui::pf32bit);
            MakeOpaqueUnlessAlpha(image);
        }
        return true;
    }
    IconParts parts(ImageList_GetIcon(Handle(), index, ILD_NORMAL));
    ui::Bitmap bmp;
    if (parts.ColorAs32(bmp)) {
        if (WindowsBelow6() && ScreenBitsPerPixel() < 32)
            MakeOpaqueUnlessAlpha(&bmp);
        image->Assign(bmp);
    }
    return true;
}

bool TsAlphaImageList::AddImageFromFile(const core::String& fileName)
{
    TsImageFormat format = ifPNG;
    // A file that cannot be opened ends here too, because FileStartsWith turns the open error into
    // false.
    if (!Handle() || !DetectImageFormat(fileName, format))
        return false;
    HICON icon = nullptr;
    if (KeepsData()) {
        auto* item = static_cast<TsImgListItem*>(m_items.Add());
        item->ImgData.LoadFromFile(fileName);
        item->ImageFormat = format;
        if (format == ifICO) {
            icon = IconFromIcoData(item->ImgData.Memory(), size_t(item->ImgData.Size()));
            // This only records what the file carries, without converting the data: 32-bit if the
            // icon has some alpha, else 24-bit, also when no icon could be made.
            item->PixelFormat = icon && IconHasAlpha(icon) ? ui::pf32bit : ui::pf24bit;
        } else {
            item->PixelFormat = ui::pf32bit;
            item->ImgData.SetPosition(0);
            icon = PngIcon(item->ImgData);
        }
    } else {
        core::MemoryStream data;
        data.LoadFromFile(fileName);
        icon = format == ifICO ? IconFromIcoData(data.Memory(), size_t(data.Size())) : PngIcon(data);
    }
    bool added = false;
    if (icon) {
        // The call returns the new image's index, or -1 on failure.
        added = ImageList_ReplaceIcon(Handle(), -1, icon) >= 0;
        DestroyIcon(icon);
    }
    // When the data is not kept and the list is marked as generated, this is where a new image
    // without alpha receives it.
    Change();
    return added;
}

void TsAlphaImageList::LoadFromFile(const core::String& fileName)
{
    if (!AddImageFromFile(fileName))
        ErrorBox(u"Cannot load " + fileName + u"\r\nInvalid or unexpected image format.");
}

void TsAlphaImageList::SetNewDimensions(HIMAGELIST value)
{
    int cx = 0, cy = 0;
    // A null handle or a failed query leaves the present size unchanged.
    if (value && ImageList_GetIconSize(value, &cx, &cy))
        SetSize(cx, cy);
}

void TsAlphaImageList::AcEndUpdate(bool doChange)
{
    // Cleared first, since Change does nothing while the flag is set.
    AcChanging = false;
    if (doChange)
        Change();
}

void TsAlphaImageList::Assign(const core::Persistent& source)
{
    if (auto* list = dynamic_cast<const TsAlphaImageList*>(&source))
        list->AssignTo(*this);
    else
        ui::ImageList::Assign(source);
}

void TsAlphaImageList::Assign(const core::Persistent* source)
{
    if (source)
        Assign(*source);
    else
        FreeListHandle();
}

void TsAlphaImageList::AssignTo(core::Persistent& dest) const
{
    auto* list = dynamic_cast<TsAlphaImageList*>(&dest);
    if (!list) {
        ui::ImageList::AssignTo(dest);
        return;
    }
    if (list == this)
        return;
    // Holds Change back while the target passes through states without images or without a system
    // list.
    list->AcBeginUpdate();
    list->Clear();
    list->SetNewDimensions(Handle());
    // Its own system list goes first, under its own sharing flag: taking ours first would leak it.
    list->FreeList();
    list->SetShareImages(ShareImages());
    // Made only after the size and the sharing flag have been taken over.
    list->CreateListHandle();
    // Must run before CopyImages, which sets the source's background colour to CLR_NONE.
    list->SetBkColor(Handle() ? ColorRefToTColor(ImageList_GetBkColor(Handle())) : ui::clNone);
    list->SetBlendColor(BlendColor());
    list->CopyImages(*this);
    list->AcEndUpdate(false);
}

void TsAlphaImageList::CopyImages(const TsAlphaImageList& list)
{
    if (!Handle())
        return;
    // This alters the source's own system list, although list is const here.
    if (list.Handle())
        ImageList_SetBkColor(list.Handle(), CLR_NONE);
    if (KeepsData()) {
        m_items.Clear();
        // Each item copies the bytes, so the two lists share no data afterwards.
        for (int i = 0; i < list.Items().Count(); ++i)
            m_items.Add()->Assign(*list.Items().Item(i));
        GenerateStdList();
        return;
    }
    ImageList_Remove(Handle(), -1);
    ImageList_SetBkColor(Handle(), CLR_NONE);
    const int count = list.Handle() ? ImageList_GetImageCount(list.Handle()) : 0;
    for (int i = 0; i < count; ++i) {
        if (HICON icon = ImageList_GetIcon(list.Handle(), i, ILD_TRANSPARENT)) {
            ImageList_ReplaceIcon(Handle(), -1, icon);
            DestroyIcon(icon);
        }
    }
}

// The last three arguments are ignored: an image is drawn the same way whatever style or type is
// asked for.
void TsAlphaImageList::DoDraw(ui::Canvas& canvas, int x, int y, int index, ui::DrawingStyle, ui::ImageType, bool)
{
    HDC dc = canvas.Handle();
    if (!Handle() || !dc)
        return;
    ImageList_SetBkColor(Handle(), CLR_NONE);
    // An index without an image yields no icon, and nothing is drawn.
    if (HICON icon = ImageList_GetIcon(Handle(), index, ILD_TRANSPARENT)) {
        DrawIconEx(dc, x, y, icon, Width(), Height(), 0, nullptr, DI_NORMAL);
        DestroyIcon(icon);
    }
}

// ---- Unit functions ----

void RegisterAlphaImageListProperties()
{
    using I = TsImgListItem;
    ui::RegisterPropClass<I>(
        u"TsImgListItem",
        {ui::OrdProperty(u"ImageFormat", ui::Getter<I>([](I& i) { return int64_t(i.ImageFormat); }),
                         ui::Setter<I>([](I& i, int64_t v) { i.ImageFormat = TsImageFormat(v); })),
         ui::OrdProperty(u"PixelFormat", ui::Getter<I>([](I& i) { return int64_t(i.PixelFormat); }),
                         ui::Setter<I>([](I& i, int64_t v) { i.PixelFormat = ui::PixelFormat(v); }))});
    using L = TsAlphaImageList;
    ui::RegisterPropClass<L>(
        u"TsAlphaImageList",
        {ui::ObjectProperty(
            u"Items", [](core::Object& o) -> core::Object* { return &static_cast<L&>(o).Items(); },
            [](core::Object& o, core::Object* v) {
                // An object of another type, or null, leaves the items as they are.
                if (auto* items = dynamic_cast<TsImgListItems*>(v))
                    static_cast<L&>(o).SetItems(*items);
            })});
}

bool FileStartsWith(const core::String& fileName, const void* data, int count)
{
    // Held to the size of head: a larger count compares the first eight bytes only, and zero or
    // less matches any file that is not empty.
    const int n = std::clamp(count, 0, 8);
    try {
        core::FileStream stream(fileName, core::fmOpenRead | core::fmShareDenyWrite);
        // The file must be longer than the signature; one of exactly n bytes is refused.
        if (stream.Size() - stream.Position() <= n)
            return false;
        uint8_t head[8] = {};
        stream.ReadBuffer(head, n);
        return std::memcmp(head, data, size_t(n)) == 0;
    } catch (const core::EFOpenError&) {
        // Only a failed open means no match; a read error goes on to the caller.
        return false;
    }
}

bool DetectImageFormat(const core::String& fileName, TsImageFormat& format)
{
    if (FileStartsWith(fileName, kPngSignature, 8)) {
        format = ifPNG;
        return true;
    }
    // "Logo.ICO" gives ".ico" here and "ico" once the dot is removed. A name without extension
    // stays empty. On a false result format is not touched.
    core::String ext = core::LowerCase(core::ExtractFileExt(fileName));
    if (!ext.empty())
        ext.erase(0, 1);
    if (FileStartsWith(fileName, kIcoStart, 2) && ext == u"ico") {
        format = ifICO;
        return true;
    }
    return false;
}

ui::Color ColorRefToTColor(uint32_t value)
{
    // CLR_DEFAULT and CLR_NONE are markers and not colours, so they are mapped by name; other
    // values pass unchanged.
    if (value == CLR_DEFAULT)
        return ui::clDefault;
    if (value == CLR_NONE)
        return ui::clNone;
    return value;
}

void MakeOpaqueUnlessAlpha(ui::Bitmap* bmp)
{
    if (!bmp || bmp->Width() < 2 || bmp->Height() < 2 || bmp->GetPixelFormat() != ui::pf32bit || AnyAlpha(*bmp))
        return;
    const ui::PixelView v = bmp->Pixels();
    // The lower left pixel, (0, 15) in a 16 x 16 bitmap, is taken as the background colour. Its
    // top byte is masked off, as OpaqueExcept requires.
    OpaqueExcept(*bmp, v.ReadPixel(0, v.Height() - 1) & 0xFFFFFF);
}

int ScreenBitsPerPixel()
{
    HDC dc = GetDC(nullptr);
    const int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
    ReleaseDC(nullptr, dc);
    return bits;
}

HICON IconFromIcoData(const uint8_t* data, size_t size)
{
    // Header: reserved 0, type 1, count; then 16-byte entries whose last two fields are the image's
    // byte count and its offset in the file.
    constexpr size_t kHeader = 6, kEntry = 16;
    if (!data || size < kHeader + kEntry)
        return nullptr;
    // Numbers are put together byte by byte, low byte first, so the data needs no alignment.
    auto u16 = [&](size_t at) { return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (u16(0) != 0 || u16(2) != 1 || u16(4) == 0)
        return nullptr;
    // Only the first entry is read: its byte count lies at 14 and its offset at 18.
    const size_t bytes = u32(kHeader + 8), offset = u32(kHeader + 12);
    // Testing offset first and then subtracting avoids any wrap-around: with size 100 and offset
    // 40, up to 60 bytes are accepted.
    if (bytes == 0 || offset > size || bytes > size - offset)
        return nullptr;
    // Zero width and height without LR_DEFAULTSIZE keep the image's own size.
    return CreateIconFromResourceEx(const_cast<BYTE*>(data + offset), DWORD(bytes), TRUE, 0x00030000, 0, 0,
                                    LR_DEFAULTCOLOR);
}

void PaintListGlyph(ui::ImageList* imgList, ui::Bitmap* dstBmp, int x, int y, int index, int blendPercent,
                    ui::Color colorizeColor, int state, int numGlyphs, bool reflected, SIZE& size)
{
    // These returns leave size untouched, so a caller should set it beforehand, as
    // PaintListGlyphDC does.
    if (!dstBmp || dstBmp->Width() == 0 || !imgList || !imgList->Handle())
        return;
    numGlyphs = std::max(numGlyphs, 1);
    const int w = imgList->Width(), h = imgList->Height();
    const int cellWidth = w / numGlyphs;
    // A state beyond the last glyph uses the last one. In an image 64 wide with 4 glyphs, state 2
    // takes columns 32 to 48 and state 5 columns 48 to 64.
    const int cell = state < numGlyphs ? state : numGlyphs - 1;
    const Rect dst{x, y, x + cellWidth, y + h};
    const Rect src{cellWidth * cell, 0, cellWidth * (cell + 1), h};
    size = SIZE{cellWidth, h};
    if (auto* alphaList = dynamic_cast<TsAlphaImageList*>(imgList)) {
        auto bmp = NewBmp32(w, h);
        if (alphaList->GetBitmap32(index, bmp.get()))
            DrawAlphaBmp(dst, src, dstBmp, bmp.get(), EmptyCacheInfo, false, colorizeColor, blendPercent, reflected);
        return;
    }
    auto bmp = NewBmp24(w, h);
    HDC work = bmp->Canvas().Handle(), target = dstBmp->Canvas().Handle();
    // Other lists draw the whole image themselves. The target's background is laid under the
    // wanted cell, the image drawn over it, and only that cell copied back. Blending, colorizing
    // and reflection have no effect on this path.
    BitBlt(work, src.Left, src.Top, cellWidth, h, target, dst.Left, dst.Top, SRCCOPY);
    imgList->Draw(bmp->Canvas(), 0, 0, index, ui::dsNormal, ui::itImage, true);
    BitBlt(target, dst.Left, dst.Top, cellWidth, h, work, src.Left, src.Top, SRCCOPY);
    // GDI may batch its calls; flushing completes them before anyone reads the bitmap's pixels
    // directly.
    GdiFlush();
}

void PaintListGlyphDC(ui::ImageList* imgList, HDC dc, int x, int y, int index, int blendPercent,
                      ui::Color colorizeColor, int state, int numGlyphs, bool reflected)
{
    if (!imgList || !dc)
        return;
    // A reflection needs half the height more: 32 becomes 48.
    const int w = imgList->Width(), h = imgList->Height() + (reflected ? imgList->Height() / 2 : 0);
    auto bmp = NewBmp24(w, h);
    // The present contents are fetched first, so the glyph blends over them and copying the whole
    // area back leaves the rest unchanged.
    BitBlt(bmp->Canvas().Handle(), 0, 0, w, h, dc, x, y, SRCCOPY);
    SIZE size{};
    PaintListGlyph(imgList, bmp.get(), 0, 0, index, blendPercent, colorizeColor, state, numGlyphs, reflected, size);
    BitBlt(dc, x, y, w, h, bmp->Canvas().Handle(), 0, 0, SRCCOPY);
}

} // namespace skin
