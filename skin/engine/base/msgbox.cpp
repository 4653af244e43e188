// Message boxes by kind.
#include "skin/engine/base/msgbox.h"

#include "ui/messagebox.h"

namespace skin {

namespace {

// System values, written out: portable code has no system headers.
constexpr unsigned kMbOk = 0x0, kMbOkCancel = 0x1, kMbAbortRetryIgnore = 0x2, kMbYesNoCancel = 0x3,
                   kMbYesNo = 0x4, kMbRetryCancel = 0x5, kMbIconError = 0x10, kMbIconQuestion = 0x20,
                   kMbIconWarning = 0x30, kMbIconInformation = 0x40, kMbHelp = 0x4000,
                   kMbSetForeground = 0x10000, kMbTopMost = 0x40000;

// The shower's parameters carry no coordinates, so x and y reach it only through
// CurrentMessageBoxPos, and only while the box is being shown.
MessageBoxPos g_position;
MessageBoxShower g_shower = nullptr;

// Puts the position back to -1, -1 on every way out of the box.
struct PositionScope {
    PositionScope(int x, int y) { g_position = {x, y}; }
    ~PositionScope() { g_position = {}; }
};

} // namespace

core::String DefaultCaptionOf(MsgDlgType kind)
{
    switch (kind) {
    case mtWarning: return u"Warning";
    case mtError: return u"Error";
    case mtInformation: return u"Information";
    case mtConfirmation: return u"Confirm";
    default: return {};
    }
}

// The button set, icon and flags occupy separate bits, so they are simply OR-ed: mtWarning with
// mbOK gives 0x40000 | 0x10000 | 0x30 | 0x0 = 0x50030.
unsigned MessageBoxStyleOf(MsgDlgType kind, MsgDlgButtons buttons)
{
    unsigned style = kMbTopMost | kMbSetForeground;
    switch (kind) {
    case mtWarning: style |= kMbIconWarning; break;
    case mtError: style |= kMbIconError; break;
    case mtInformation: style |= kMbIconInformation; break;
    case mtConfirmation: style |= kMbIconQuestion; break;
    default: break;
    }
    // The first match wins, because the system offers fixed sets only: mbOK with mbYes shows just
    // OK, and mbRetry alone brings Cancel with it. If nothing matches, the set bits stay 0, which
    // is the OK box.
    if (buttons & mbOK)
        style |= (buttons & mbCancel) ? kMbOkCancel : kMbOk;
    else if (buttons & (mbAbort | mbIgnore))
        style |= kMbAbortRetryIgnore;
    else if (buttons & (mbYes | mbNo))
        style |= (buttons & mbCancel) ? kMbYesNoCancel : kMbYesNo;
    else if (buttons & mbRetry)
        style |= kMbRetryCancel;
    if (buttons & mbHelp)
        style |= kMbHelp;
    return style;
}

MessageBoxPos CurrentMessageBoxPos() { return g_position; }

// Null brings back ui::MessageBox.
void SetMessageBoxShower(MessageBoxShower shower) { g_shower = shower; }

int ShowMessageBox(core::StringView caption, core::StringView text, MsgDlgType kind, int x, int y,
                   MsgDlgButtons buttons)
{
    // A kind without a default caption leaves the title empty here.
    core::String title = caption.empty() ? DefaultCaptionOf(kind) : core::String(caption);
    // Must be a named local set before the call below: its destructor runs after the box has
    // returned its result, or when an exception leaves.
    PositionScope scope(x, y);
    // No modal state is announced around the box: the class library keeps none, and nothing would
    // listen to it.
    const unsigned style = MessageBoxStyleOf(kind, buttons);
    return g_shower ? g_shower(text, title, style) : ui::MessageBox(text, title, style);
}

int MessageBoxOfKind(core::StringView text, MsgDlgType kind, MsgDlgButtons buttons)
{
    // The empty caption selects the kind's default title, and -1, -1 equals the resting position.
    return ShowMessageBox(u"", text, kind, -1, -1, buttons);
}

int WarningBox(core::StringView text) { return MessageBoxOfKind(text, mtWarning, mbOK); }
int ErrorBox(core::StringView text) { return MessageBoxOfKind(text, mtError, mbOK); }
void ShowAlert() { WarningBox(u"Alert"); }

} // namespace skin
