// The window test skin: one three-state BMP per scroll-bar section (states side by side, each a
// solid colour, one-pixel borders), a solid grip glyph, and the skinned controls' sections with
// their border and glyph masks.
#include "skin/windows/testwriters/windowtestskin.h"

#include <algorithm>
#include <string>

namespace skin::testing {

namespace {

// Builds test skins in memory, as lists of files whose first entry is the options text and whose
// later entries include the bitmaps that the text names. WindowTestSkinFiles starts from
// TestSkinFiles, inserts global keys, appends sections and adds generated images; the virtual tree
// and dialog variants extend its result. The generated images are flat colours chosen by pixel
// position, with states side by side. Text and images must stay in step: the file name, state
// count and mask type in a value describe the bitmap that goes with it.
constexpr int kStateSize = 8;

// The order must follow WindowTestPart, because a loop index is cast to that enum while the same
// index picks the name. A missing entry would be a null pointer, which std::string cannot be built
// from.
const char* const kSections[wtPartCount] = {
    "SCROLLBAR1H", "SCROLLBAR2H", "SCROLLBAR1V", "SCROLLBAR2V", "SCROLLBTNLEFT",
    "SCROLLBTNRIGHT", "SCROLLBTNBOTTOM", "SCROLLSLIDERH", "SCROLLSLIDERV",
};

// Indexed by WindowTestBox, so the order must match that enum.
const char* const kBoxSections[wbBoxCount] = {"EDIT", "BUTTON", "CHECKBOX", "GROUPBOX", "PANEL_LOW"};
// Each name serves as a key in the options text and as part of a file name: BOXCHECKED refers to
// WBOXCHECKED.BMP.
const char* const kGlyphNames[wgGlyphCount] = {"BOXCHECKED", "BOXUNCHECKED", "BOXGRAYED", "RADIOCHECKED",
                                               "RADIOUNCHECKED"};

// Takes a section (header and keys) out of an options text.
void EraseSection(std::string& options, const std::string& name)
{
    // The brackets and the line break make this an exact match, so erasing DIVIDER leaves DIVIDERV
    // alone. Only the first section of that name is found.
    const size_t at = options.find("[" + name + "]\r\n");
    if (at == std::string::npos)
        return;
    // The erased range ends just before the next header's bracket. If the section starts at 0 and
    // the break before the next header is at 8, 10 characters go and the next header moves to 0. A
    // last section is erased to the end of the text.
    const size_t next = options.find("\r\n[", at + 1);
    options.erase(at, next == std::string::npos ? std::string::npos : next + 2 - at);
}

// Removes the first line that starts with the prefix, in whichever section it stands. The line
// break in front is part of the search, so a longer key that merely ends in the prefix doesn't
// match, and neither does the first line of the text.
void EraseLine(std::string& options, const std::string& prefix)
{
    const size_t at = options.find("\r\n" + prefix);
    if (at != std::string::npos)
        options.erase(at + 2, options.find("\r\n", at + 2) + 2 - (at + 2));
}

// The boxes and check glyphs of the simple-window wrappers, in place of TestSkin's own.
void AddBoxes(std::string& options, std::vector<SkinFile>& files)
{
    std::string glyphs;
    for (int g = 0; g < wgGlyphCount; ++g) {
        const auto glyph = WindowTestGlyph(g);
        // The line already there for this key has to go, or the text would hold the key twice.
        EraseLine(options, std::string(kGlyphNames[g]) + "=");
        const std::string file = "W" + std::string(kGlyphNames[g]) + ".BMP";
        glyphs += std::string(kGlyphNames[g]) + "=!" + file + "!3!1!0\r\n";
        // Mask type 1 goes with an image of double height: the glyphs fill the first
        // kCheckGlyphSize rows, and the zeros in the other half are their opaque mask.
        files.push_back({file, EncodeBmp24(3 * kCheckGlyphSize, 2 * kCheckGlyphSize, [glyph](int x, int y) {
                             return y < kCheckGlyphSize ? WindowTestGlyphColor(glyph, x / kCheckGlyphSize) : 0u;
                         })});
    }
    // Inserting before [PANEL] puts the keys at the end of the section in front of it. The header
    // must exist, since insert throws std::out_of_range for npos.
    options.insert(options.find("[PANEL]"), glyphs);
    for (int b = 0; b < wbBoxCount; ++b) {
        const auto box = WindowTestBox(b);
        EraseSection(options, kBoxSections[b]);
        const std::string file = "W" + std::string(kBoxSections[b]) + ".BMP";
        options += "[" + std::string(kBoxSections[b]) + "]\r\n";
        options += "COLOR=" + std::to_string(WindowTestBoxColor(box, 0)) + "\r\n";
        options += "HOTCOLOR=" + std::to_string(WindowTestBoxColor(box, 1)) + "\r\n";
        // Three states of type 0, so the image has no mask rows. The last four fields are the
        // border widths, equal to the 2-pixel corners painted below.
        options += "BORDERSMASK=!" + file + "!3!0!0!2!2!2!2\r\n";
        // Each state gets its four 2 x 2 corners in the key colour 0xFF00FF; the rest is the
        // state's own colour.
        files.push_back({file, EncodeBmp24(3 * kBoxStateSize, kBoxStateSize, [box](int x, int y) {
                             const int sx = x % kBoxStateSize;
                             const bool cornerX = sx < 2 || sx >= kBoxStateSize - 2;
                             const bool cornerY = y < 2 || y >= kBoxStateSize - 2;
                             return cornerX && cornerY ? 0xFF00FFu : WindowTestBoxColor(box, x / kBoxStateSize);
                         })});
    }
}

// A masked image of three states side by side over their (opaque) mask rows.
std::string StatesBmp(int cellWidth, int cellHeight, const uint32_t (&colors)[3], bool keyCorners)
{
    // The state is x / cellWidth: with cells 30 wide, x = 65 lies in state 2 at sx = 5. The
    // capture copies the colour array, so the lambda doesn't refer back to the caller's.
    return EncodeBmp24(cellWidth * 3, cellHeight * 2, [=](int x, int y) -> uint32_t {
        if (y >= cellHeight)
            return 0; // mask rows: opaque
        const int sx = x % cellWidth;
        if (keyCorners && (sx == 0 || sx == cellWidth - 1) && (y == 0 || y == cellHeight - 1))
            return 0xFF00FF;
        return colors[x / cellWidth];
    });
}

// The sections of the skinned controls; the box glyphs replace TestSkin's, which have no mask rows.
void AppendControlSections(std::vector<SkinFile>& files, std::string& options)
{
    // This search isn't tied to a line start, but BOXCHECKED= still can't match inside
    // BOXUNCHECKED=, where UN comes between. The line is removed together with its break.
    for (const char* key : {"BOXCHECKED=", "BOXUNCHECKED="}) {
        const size_t at = options.find(key);
        if (at != std::string::npos)
            options.erase(at, options.find("\r\n", at) + 2 - at);
    }
    const std::string global = "[GLOBALINFO]\r\n";
    // The keys go directly behind the [GLOBALINFO] header, which must therefore be in the text.
    // Their type 1 agrees with the mask rows that StatesBmp adds.
    options.insert(options.find(global) + global.size(),
                   "BOXCHECKED=!CBCHK.BMP!3!1!2\r\nBOXUNCHECKED=!CBUNCHK.BMP!3!1!2\r\n"
                   "BOXGRAYED=!CBGRAY.BMP!3!1!2\r\nRADIOCHECKED=!RBCHK.BMP!3!1!2\r\n"
                   "RADIOUNCHECKED=!RBUNCHK.BMP!3!1!2\r\n");
    // Several sections share CTLBTN.BMP and differ only in the border widths they cut from it: 3
    // for the two button sections, 2 for CTLEDIT and CTLGROUP, 1 for SPLITTER and DIVIDER.
    // AppendCompositeSections later finds DIVIDER and COMBOBOX present and, in this flavour,
    // leaves both as written here.
    options += "[CTLBUTTON]\r\nCOLOR=$00C000\r\nHOTCOLOR=$C0C000\r\nFONTCOLOR=$000000\r\nHOTFONTCOLOR=$FFFFFF\r\n"
               "SHOWFOCUS=TRUE\r\nFADINGENABLED=TRUE\r\nFADINGITERATIONS=4\r\n"
               "BORDERSMASK=!CTLBTN.BMP!3!1!0!3!3!3!3\r\n"
               "[CHECKBOX]\r\nCOLOR=$D0D0D0\r\nHOTCOLOR=$F0F0F0\r\nFONTCOLOR=$000000\r\nFADINGENABLED=TRUE\r\n"
               "FADINGITERATIONS=4\r\n"
               "[RADIOBUTTON]\r\nCOLOR=$D0D0D0\r\nHOTCOLOR=$F0F0F0\r\nFONTCOLOR=$000000\r\n"
               "[SPEEDBUTTON]\r\nCOLOR=$808000\r\nHOTCOLOR=$C0C000\r\nFONTCOLOR=$000000\r\nFADINGENABLED=TRUE\r\n"
               "FADINGITERATIONS=4\r\nBORDERSMASK=!CTLBTN.BMP!3!1!0!3!3!3!3\r\n"
               "[SPLITTER]\r\nCOLOR=$0080FF\r\nHOTCOLOR=$00C0FF\r\nBORDERSMASK=!CTLBTN.BMP!3!1!0!1!1!1!1\r\n"
               "[DIVIDER]\r\nBORDERSMASK=!CTLBTN.BMP!3!1!0!1!1!1!1\r\n"
               "[CTLLABEL]\r\nCOLOR=$F0C0A0\r\nFONTCOLOR=$000080\r\nHOTFONTCOLOR=$008000\r\nTCLEFT=$FFFFFF\r\n"
               "[CTLEDIT]\r\nCOLOR=$E0FFE0\r\nHOTCOLOR=$FFE0E0\r\nFONTCOLOR=$000000\r\nHOTFONTCOLOR=$800000\r\n"
               "BORDERSMASK=!CTLBTN.BMP!3!1!0!2!2!2!2\r\n"
               "[CTLPANEL]\r\nCOLOR=$C0FFFF\r\nFONTCOLOR=$000000\r\n"
               "[CTLGROUP]\r\nCOLOR=$FFFFC0\r\nFONTCOLOR=$000000\r\nBORDERSMASK=!CTLBTN.BMP!3!1!0!2!2!2!2\r\n"
               "[CTLSTATUS]\r\nCOLOR=$A0E0A0\r\nFONTCOLOR=$000000\r\n"
               "[COMBOBOX]\r\nCOLOR=$F0E0D0\r\nFONTCOLOR=$000000\r\nGLYPHMASK=!CMBGLYPH.BMP!3!1!2\r\n";
    // The image is 90 x 40: three states of 30 x 20 over 20 mask rows. It alone among these has
    // key-coloured corner pixels.
    files.push_back({"CTLBTN.BMP", StatesBmp(30, 20, kBorderColors, true)});
    files.push_back({"CBCHK.BMP", StatesBmp(kBoxGlyphSize, kBoxGlyphSize, kCheckedColors, false)});
    files.push_back({"CBUNCHK.BMP", StatesBmp(kBoxGlyphSize, kBoxGlyphSize, kUncheckedColors, false)});
    files.push_back({"CBGRAY.BMP", StatesBmp(kBoxGlyphSize, kBoxGlyphSize, kGrayedColors, false)});
    files.push_back({"RBCHK.BMP", StatesBmp(kBoxGlyphSize, kBoxGlyphSize, kRadioCheckedColors, false)});
    files.push_back({"RBUNCHK.BMP", StatesBmp(kBoxGlyphSize, kBoxGlyphSize, kRadioUncheckedColors, false)});
    files.push_back({"CMBGLYPH.BMP", StatesBmp(kComboGlyphSize.cx, kComboGlyphSize.cy, kComboGlyphColors, false)});
}

// Indexed by WindowTestComposite, so the order must match it. The image name is the section's with
// a C in front, as in CTOOLBAR.BMP.
const char* const kCompositeSections[wcCompositeCount] = {
    "COMBOBTN", "STATUSBAR", "DIVIDER", "TABTOP", "TABBOTTOM", "TABLEFT", "TABRIGHT", "PAGECONTROL",
    "PAGECONTROLBOTTOM", "PAGECONTROLLEFT", "PAGECONTROLRIGHT", "TOOLBAR", "TOOLBUTTON", "COLHEADER", "UPDOWNBTN"};

// The skinned controls' flavour keeps the sections it has: its tests read those.
void AppendCompositeSections(std::vector<SkinFile>& files, std::string& options, bool replace)
{
    for (int p = 0; p < wcCompositeCount; ++p) {
        const auto part = WindowTestComposite(p);
        const std::string name = kCompositeSections[p];
        // Without replace, a section already in the text wins and gets no new image either.
        if (!replace && options.find("[" + name + "]\r\n") != std::string::npos)
            continue;
        EraseSection(options, name);
        const std::string file = "C" + name + ".BMP";
        // COLOR and HOTCOLOR come from the same function as the image, so they equal the colours
        // of its states 0 and 1.
        options += "[" + name + "]\r\nCOLOR=" + std::to_string(WindowTestCompositeColor(part, 0)) + "\r\n";
        options += "HOTCOLOR=" + std::to_string(WindowTestCompositeColor(part, 1)) + "\r\nFONTCOLOR=0\r\n";
        options += "HOTFONTCOLOR=0\r\nBORDERSMASK=!" + file + "!3!0!0!1!1!1!1\r\n";
        files.push_back({file, EncodeBmp24(3 * kStateSize, kStateSize, [part](int x, int) {
                             return WindowTestCompositeColor(part, x / kStateSize);
                         })});
    }
    // When AppendControlSections ran first, it has written this section and pushed its glyph, so
    // the check keeps both from being added twice.
    if (options.find("[COMBOBOX]") == std::string::npos) {
        options += "[COMBOBOX]\r\nCOLOR=$F0E0D0\r\nFONTCOLOR=$000000\r\nGLYPHMASK=!CMBGLYPH.BMP!3!1!2\r\n";
        files.push_back({"CMBGLYPH.BMP", StatesBmp(kComboGlyphSize.cx, kComboGlyphSize.cy, kComboGlyphColors, false)});
    }
}

// ---- Menus ----
// The sections the menu painter and the menu line read; TestSkin's own "MENUITEM" is replaced.
void AppendMenuSections(std::vector<SkinFile>& files, std::string& options)
{
    EraseSection(options, "MENUITEM");
    const std::string global = "[GLOBALINFO]\r\n";
    options.insert(options.find(global) + global.size(), "CHECK=!MCHECK.BMP!3!1!0\r\n");
    // Writes decimal digits, whatever its name suggests: 0x203040 becomes 2109504. Hexadecimal
    // values in the text carry a dollar sign instead.
    const auto hex = [](uint32_t c) { return std::to_string(c); };
    options += "[MENUITEM]\r\nCOLOR=" + hex(kMenuItemColor) + "\r\nHOTCOLOR=" + hex(kMenuItemHotColor) +
               "\r\nFONTCOLOR=" + hex(kMenuItemFontColor) + "\r\nHOTFONTCOLOR=" + hex(kMenuItemHotFontColor) +
               "\r\n"
               "[MAINMENU]\r\nCOLOR=" + hex(kMainMenuColor) + "\r\nBORDERSMASK=!MMBORDER.BMP!1!0!0!" +
               std::to_string(kMenuBorder) + "!" + std::to_string(kMenuBorder) + "!" + std::to_string(kMenuBorder) +
               "!" + std::to_string(kMenuBorder) + "\r\n"
               "[ICOLINE]\r\nCOLOR=" + hex(kIcoLineColor) + "\r\n"
               "[EXTRALINE]\r\nCOLOR=" + hex(kExtraLineColor) + "\r\nFONTCOLOR=" + hex(kExtraLineFontColor) + "\r\n"
               "[MENULINE]\r\nCOLOR=" + hex(kMenuLineColor) + "\r\nHOTCOLOR=" + hex(kMenuLineColor) +
               "\r\nFONTCOLOR=" + hex(kMenuLineFontColor) + "\r\n"
               "[DIVIDERV]\r\nBORDERSMASK=!DIVV.BMP!1!0!0!1!1!1!1\r\n";
    files.push_back({"MMBORDER.BMP", EncodeBmp24(kMenuBorderMaskSize, kMenuBorderMaskSize, [](int x, int y) -> uint32_t {
                         // cx and cy are the distances to the nearest edges, 0 on the edge itself,
                         // so a single test below covers all four corners.
                         const int cx = std::min(x, kMenuBorderMaskSize - 1 - x);
                         const int cy = std::min(y, kMenuBorderMaskSize - 1 - y);
                         // Cuts three pixels from each corner: the distance pairs (0,0), (1,0) and
                         // (0,1) add up to less than 2, while (1,1) is kept.
                         if (cx + cy < 2)
                             return 0xFF00FF;
                         return cx < kMenuBorder || cy < kMenuBorder ? kMenuBorderColor : kMainMenuColor;
                     })});
    files.push_back({"DIVV.BMP", EncodeBmp24(4, 2, [](int, int) { return kDividerColor; })});
    // CHECK is declared with type 1, so the second half of the rows is a mask, zero for opaque.
    files.push_back({"MCHECK.BMP", EncodeBmp24(3 * kMenuCheckSize, 2 * kMenuCheckSize, [](int, int y) {
                         return y < kMenuCheckSize ? kMenuCheckColor : 0u;
                     })});
}

// Indexed by WindowTestFormButton. The names become global keys, and their files get WF in front,
// as in WFTITLEBUTTON.BMP.
const char* const kFormButtonNames[wfbCount] = {"BICONMIN", "BICONNORM", "BICONHELP", "SICONNORM", "TITLEBUTTON"};

// The skinned form's sections and caption-button masks.
void AddFormSections(std::string& options, std::vector<SkinFile>& files)
{
    std::string global;
    for (int b = 0; b < wfbCount; ++b) {
        const auto button = WindowTestFormButton(b);
        const std::string file = "WF" + std::string(kFormButtonNames[b]) + ".BMP";
        // Type 0 here means no mask rows, which is why the image is just one button high.
        global += std::string(kFormButtonNames[b]) + "=!" + file + "!3!0!2\r\n";
        files.push_back({file, EncodeBmp24(3 * kFormButtonSize, kFormButtonSize, [button](int x, int) {
                             return WindowTestFormButtonColor(button, x / kFormButtonSize);
                         })});
    }
    const std::string first = "[PANEL]";
    options.insert(options.find(first), global);
    auto hex = [](uint32_t c) { return std::to_string(c); };
    // Four border widths a side leave a middle of two between the opposite borders.
    constexpr int cell = 4 * kFormBorder;
    // The form's images have two states rather than three, in line with the two-colour arrays
    // whose entries 0 and 1 become COLOR and HOTCOLOR.
    options += "[FORM]\r\nCOLOR=" + hex(kFormClientColors[0]) + "\r\nHOTCOLOR=" + hex(kFormClientColors[1]) +
               "\r\nFONTCOLOR=0\r\nBORDERSMASK=!WFORM.BMP!2!0!0!" + std::to_string(kFormBorder) + "!" +
               std::to_string(kFormBorder) + "!" + std::to_string(kFormBorder) + "!" + std::to_string(kFormBorder) +
               "\r\nTITLEBAR=!WTBAR.BMP!2!0!0!2!2!2!2\r\n";
    options += "[FORMTITLE]\r\nCOLOR=" + hex(kFormTitleColors[0]) + "\r\nHOTCOLOR=" + hex(kFormTitleColors[1]) +
               "\r\nFONTCOLOR=$FFFFFF\r\nHOTFONTCOLOR=$FFFFFF\r\n";
    options += "[CAPTION]\r\nCOLOR=" + hex(kCaptionPlateColors[0]) + "\r\nHOTCOLOR=" + hex(kCaptionPlateColors[1]) +
               "\r\nFONTCOLOR=$FFFFFF\r\nHOTFONTCOLOR=$FFFFFF\r\n";
    // The image is two cells wide, so x / cell is 0 or 1. Key-coloured corners are squares of
    // kFormCorner, a size independent of the border width. DialogTestSkinFiles uses this image as
    // well.
    files.push_back({"WFORM.BMP", EncodeBmp24(2 * cell, cell, [](int x, int y) {
                         const int sx = x % cell;
                         const bool cornerX = sx < kFormCorner || sx >= cell - kFormCorner;
                         const bool cornerY = y < kFormCorner || y >= cell - kFormCorner;
                         return cornerX && cornerY ? 0xFF00FFu : kFormBorderColors[x / cell];
                     })});
    files.push_back({"WTBAR.BMP", EncodeBmp24(2 * 8, 8, [](int x, int) { return kTitleBarColors[x / 8]; })});
}

} // namespace

// These lookups don't check their argument: it must be a real enumerator, not the count value that
// closes the range.
const char* WindowTestCompositeSection(WindowTestComposite part) { return kCompositeSections[part]; }

const char* WindowTestBoxSection(WindowTestBox box) { return kBoxSections[box]; }
const char* WindowTestFormButtonName(WindowTestFormButton button) { return kFormButtonNames[button]; }
const char* WindowTestGlyphName(WindowTestGlyph glyph) { return kGlyphNames[glyph]; }

const char* WindowTestSection(WindowTestPart part) { return kSections[part]; }

// Rewrites the mask type of the values in the options text to -1, types 0 and 1 alike. The bitmaps
// keep their bytes, and the list is taken by value, so the caller's copy doesn't change. It needs
// at least the options file.
std::vector<SkinFile> WithoutMaskRows(std::vector<SkinFile> files)
{
    std::string& options = files[0].bytes;
    // A mask value is "=!file!images!type...": the type is the field after the second '!' of it.
    for (size_t at = options.find("=!"); at != std::string::npos; at = options.find("=!", at + 2)) {
        // Both variables hold the position of a separator. In =!A.BMP!3!1!2 with at = 0, images is
        // 7 and type is 9, so the 1 at position 10 is replaced and the value becomes
        // =!A.BMP!3!-1!2.
        const size_t images = options.find('!', at + 2);
        const size_t type = images == std::string::npos ? images : options.find('!', images + 1);
        const size_t lineEnd = options.find("\r\n", at);
        // The searches above don't stop at the line's end. A value with too few fields would find
        // a separator of a later line, so it is left alone.
        if (type == std::string::npos || type > lineEnd)
            continue;
        // When the type is the last field, the end of the line bounds it instead of a separator.
        const size_t typeEnd = std::min(options.find('!', type + 1), lineEnd);
        options.replace(type + 1, typeEnd - type - 1, "-1");
    }
    return files;
}

std::vector<SkinFile> WindowTestSkinFiles(WindowTestSkinFlavour flavour)
{
    std::vector<SkinFile> files = TestSkinFiles();
    // The text is edited as a copy, because each push_back may move the list's elements and would
    // leave a reference to the first one dangling.
    std::string options = files[0].bytes;
    // The grip belongs to the global section that TestSkin opens with.
    const std::string firstSection = "[PANEL]";
    // The brackets keep this from matching [PANEL_LOW] or another name that contains PANEL.
    options.insert(options.find(firstSection), "GRIPIMAGE=!GRIP.BMP!1!0!2\r\n");
    for (int p = 0; p < wtPartCount; ++p) {
        const auto part = WindowTestPart(p);
        const std::string file = std::string(kSections[p]) + ".BMP";
        options += "[" + std::string(kSections[p]) + "]\r\n";
        options += "COLOR=" + std::to_string(WindowTestColor(part, 0)) + "\r\n";
        options += "BORDERSMASK=!" + file + "!3!0!0!1!1!1!1\r\n";
        // The image is 24 x 8 and ignores y; x = 17, for example, gives 17 / 8 = state 2.
        files.push_back({file, EncodeBmp24(3 * kStateSize, kStateSize, [part](int x, int) {
                             return WindowTestColor(part, x / kStateSize);
                         })});
    }
    // A section that shows its parent through.
    options += "[CLEARPANEL]\r\nTRANSPARENCY=100\r\n";
    files.push_back({"GRIP.BMP", EncodeBmp24(kGripSize, kGripSize, [](int, int) { return kGripColor; })});
    if (flavour == wfControls)
        AppendControlSections(files, options);
    else
        AddBoxes(options, files);
    // Has to follow the branch above: outside the wrappers flavour it keeps the sections it finds,
    // so these must already be in the text.
    AppendCompositeSections(files, options, flavour == wfWrappers);
    AppendMenuSections(files, options);
    AddFormSections(options, files);
    AddMDISections(options, files);
    // Puts the edited text back; without this the new images would be in the list but no section
    // would name them.
    files[0].bytes = options;
    return files;
}

} // namespace skin::testing

// ---- The virtual tree wrapper's skin ----
namespace skin::testing {

namespace {

// Adds a key line right after a section's header (or replaces the section's line of that key).
void PutKey(std::string& options, const std::string& section, const std::string& key, const std::string& value)
{
    const std::string header = "[" + section + "]\r\n";
    size_t at = options.find(header);
    if (at == std::string::npos) {
        // A section that isn't there is created at the end with an empty body. The text must end
        // in a line break for the header to start a line of its own.
        options += header;
        at = options.size() - header.size();
    }
    const size_t body = at + header.size();
    size_t end = options.find("\r\n[", body);
    if (end == std::string::npos)
        end = options.size();
    // Starts two characters early, on the break that closes the header, so that a key on the
    // section's first line is found too.
    const size_t line = options.find("\r\n" + key + "=", body - 2);
    // A match at or after end belongs to a later section and must stay.
    if (line != std::string::npos && line < end)
        options.erase(line + 2, options.find("\r\n", line + 2) + 2 - (line + 2));
    // The erased line lay at or behind body, so this position still points just past the header.
    options.insert(body, key + "=" + value + "\r\n");
}

} // namespace

std::vector<SkinFile> VirtualTreeTestSkinFiles()
{
    std::vector<SkinFile> files = WindowTestSkinFiles(wfWrappers);
    std::string& options = files[0].bytes;
    options += "[COLHEADER]\r\nCOLOR=" + std::to_string(kColHeaderColors[0]) + "\r\nFONTCOLOR=0\r\n"
               "HOTFONTCOLOR=0\r\nBORDERSMASK=!COLHDR.BMP!3!0!0!2!2!2!2\r\n";
    // One state high, without mask rows, as the type 0 in the section's value requires.
    files.push_back({"COLHDR.BMP", EncodeBmp24(3 * kBoxStateSize, kBoxStateSize, [](int x, int) {
                         return kColHeaderColors[x / kBoxStateSize];
                     })});
    PutKey(options, "SCROLLBTNTOP", "GLYPHMASK", "!SORTUP.BMP!3!1!2");
    PutKey(options, "SCROLLBTNBOTTOM", "GLYPHMASK", "!SORTDOWN.BMP!3!1!2");
    // StatesBmp adds the mask rows that type 1 in the two GLYPHMASK values calls for.
    files.push_back({"SORTUP.BMP", StatesBmp(kSortGlyphSize, kSortGlyphSize, kSortUpColors, false)});
    files.push_back({"SORTDOWN.BMP", StatesBmp(kSortGlyphSize, kSortGlyphSize, kSortDownColors, false)});
    return files;
}

} // namespace skin::testing

// ---- Skinned dialogs ----
namespace skin::testing {

// Adds a section to the finished wrappers skin and no image: the border mask is WFORM.BMP, which
// AddFormSections has already put in the list. The widths must therefore stay those of the form's
// own border. Both colours are the same, so the fill doesn't differ between the two.
std::vector<SkinFile> DialogTestSkinFiles()
{
    std::vector<SkinFile> files = WindowTestSkinFiles(wfWrappers);
    const std::string b = std::to_string(kFormBorder);
    files[0].bytes += "[DIALOG]\r\nCOLOR=" + std::to_string(kDialogColor) + "\r\nHOTCOLOR=" +
                      std::to_string(kDialogColor) + "\r\nFONTCOLOR=0\r\nBORDERSMASK=!WFORM.BMP!2!0!0!" + b + "!" + b +
                      "!" + b + "!" + b + "\r\n";
    return files;
}

} // namespace skin::testing

// ---- Skinned dialogs with extended borders ----
namespace skin::testing {

std::vector<SkinFile> DialogExBorderSkinFiles()
{
    std::vector<SkinFile> files = DialogTestSkinFiles();
    // Becomes the first key of [GLOBALINFO], replacing a FORMOFFSET line if that section has one.
    PutKey(files[0].bytes, "GLOBALINFO", "FORMOFFSET", std::to_string(kDialogFormOffset));
    return files;
}

} // namespace skin::testing

// ---- MDI frames ----
namespace skin::testing {

// The section has colours only, so the file list goes unused. COLOR and HOTCOLOR are equal.
void AddMDISections(std::string& options, std::vector<SkinFile>&)
{
    const std::string color = std::to_string(kMDIAreaColor);
    options += "[MDIAREA]\r\nCOLOR=" + color + "\r\nHOTCOLOR=" + color + "\r\n";
}

} // namespace skin::testing
