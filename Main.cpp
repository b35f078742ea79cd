#include "Main.h"

#include "colors.h"
#include "exception.h"
#include "fonts.h"
#include "glyphs.h"

#include <cstring>
#include <limits>
#include <optional>
#include <variant>

char CmdBuf[READER_CMDBUF_SIZE];
char DataBuf[READER_DATABUF_SIZE];
int32_t IdleCount = 1;

namespace {

// ---------------------------------------------------------------- design

enum class Style { None, Label, Field, FieldRed, Button, PortButton, Message, Exchange };

struct FontDesign {
    const char* face;
    int height;
    QColor color;
    bool bold;
};

FontDesign fontOf(Style style)
{
    using namespace Colors;
    switch (style) {
    case Style::Label: return {"MS Mincho", 16, clWindowText, true};
    case Style::Field: return {"MS Mincho", 19, clBlue, true};
    case Style::FieldRed: return {"MS Mincho", 19, clRed, true};
    case Style::Button: return {"MS PMincho", 15, clPurple, true};
    case Style::PortButton: return {"MS Mincho", 19, clPurple, true};
    case Style::Message: return {"MS Mincho", 19, clYellow, true};
    case Style::Exchange: return {"MS Mincho", 15, clWhite, false};
    case Style::None: break;
    }
    return {"MS Sans Serif", 10, clWindowText, false};
}

QStringList portNames()
{
    QStringList items;
    for (int port = 1; port <= READER_PORTS; ++port)
        items << QStringLiteral("COM%1").arg(port);
    return items;
}

QStringList hexNumbers(int first, int count)
{
    QStringList items;
    for (int n = first; n < first + count; ++n)
        items << QStringLiteral("%1").arg(n, 2, 16, QLatin1Char('0')).toUpper();
    return items;
}

QStringList blockNumbers() { return hexNumbers(0, READER_BLOCKS); }
QStringList slotNumbers() { return hexNumbers(1, READER_SLOTS); }

using Component = std::variant<TPanel* TFrmMain::*, TLabel* TFrmMain::*, TEdit* TFrmMain::*,
                               TComboBox* TFrmMain::*, TBitBtn* TFrmMain::*>;
using Handler = void (TFrmMain::*)();

struct ControlDesign {
    const char* name;
    Component component;
    TPanel* TFrmMain::*parent = nullptr; // none: the window
    QRect bounds;
    const char* text = "";
    Style font = Style::None;
    QColor color = {};             // panel colour, or a fixed label's background
    TAlign align = TAlign::alNone;
    int maxLength = 0;             // typed characters; 0: no limit
    QStringList (*items)() = nullptr;
    std::optional<Glyph> glyph = {};
    bool disabled = false;
    bool handPoint = false;
    Handler event = nullptr;       // OnChange, OnSelect or OnClick by kind
};

const QColor groupColor = Colors::fromBgr(8305349);

// Each row names its component once: its field and its object name.
#define COMPONENT(field) .name = #field, .component = &TFrmMain::field

const ControlDesign formDesign[] = {
    {COMPONENT(Panel1), .bounds = {0, 0, 452, 434}, .color = Colors::clMoneyGreen, .align = TAlign::alClient},
    {COMPONENT(Panel2), .parent = &TFrmMain::Panel1, .bounds = {14, 126, 424, 104}, .color = groupColor},
    {COMPONENT(Label1), .parent = &TFrmMain::Panel2, .bounds = {16, 22, 99, 16}, .text = "UID - 16/16", .font = Style::Label},
    {COMPONENT(EUID), .parent = &TFrmMain::Panel2, .bounds = {134, 16, 275, 27}, .text = "0123456789ABCDEF", .font = Style::FieldRed, .maxLength = READER_ID_DIGITS, .event = &TFrmMain::EUIDChange},
    {COMPONENT(BitBtn4), .parent = &TFrmMain::Panel2, .bounds = {8, 56, 200, 34}, .text = " Continuous Read-A0 ", .font = Style::Button, .glyph = Glyph::Film, .event = &TFrmMain::ContinueRead},
    {COMPONENT(BitBtn9), .parent = &TFrmMain::Panel2, .bounds = {216, 56, 200, 34}, .text = " Once Read UID-A1", .font = Style::Button, .glyph = Glyph::Dots, .event = &TFrmMain::OnceRead},
    {COMPONENT(Panel3), .parent = &TFrmMain::Panel1, .bounds = {14, 14, 424, 100}, .color = groupColor},
    {COMPONENT(LMesg), .parent = &TFrmMain::Panel3, .bounds = {120, 16, 289, 24}, .text = " Select COM Port to Open.", .font = Style::Message, .color = Colors::clTeal},
    {COMPONENT(COMBox), .parent = &TFrmMain::Panel3, .bounds = {14, 13, 95, 27}, .text = "COM1", .font = Style::Field, .items = portNames},
    {COMPONENT(BitBtn1), .parent = &TFrmMain::Panel3, .bounds = {14, 52, 190, 34}, .text = " Open", .font = Style::PortButton, .glyph = Glyph::FolderOpen, .handPoint = true, .event = &TFrmMain::BitBtn1Click},
    {COMPONENT(BitBtn2), .parent = &TFrmMain::Panel3, .bounds = {219, 52, 190, 34}, .text = " Close", .font = Style::PortButton, .glyph = Glyph::FolderClosed, .disabled = true, .handPoint = true, .event = &TFrmMain::BitBtn2Click},
    {COMPONENT(Panel7), .parent = &TFrmMain::Panel1, .bounds = {14, 242, 424, 173}, .color = groupColor},
    {COMPONENT(Label5), .parent = &TFrmMain::Panel7, .bounds = {16, 22, 108, 16}, .text = "Block Number", .font = Style::Label},
    {COMPONENT(Label4), .parent = &TFrmMain::Panel7, .bounds = {16, 60, 108, 16}, .text = "Data - 32/32", .font = Style::Label},
    {COMPONENT(BlockBox), .parent = &TFrmMain::Panel7, .bounds = {134, 14, 70, 27}, .text = "00", .font = Style::Field, .maxLength = 2, .items = blockNumbers},
    {COMPONENT(EBlockData), .parent = &TFrmMain::Panel7, .bounds = {14, 82, 393, 27}, .text = "0123456789ABCDEF0123456789ABCDEF", .font = Style::Field, .maxLength = READER_BLOCK_DIGITS, .event = &TFrmMain::EBlockDataChange},
    {COMPONENT(BitBtn5), .parent = &TFrmMain::Panel7, .bounds = {8, 123, 200, 34}, .text = " Read Block-K0", .font = Style::Button, .glyph = Glyph::PageToTray, .handPoint = true, .event = &TFrmMain::ReadBlock},
    {COMPONENT(BitBtn8), .parent = &TFrmMain::Panel7, .bounds = {216, 123, 200, 34}, .text = " Write Block-K1", .font = Style::Button, .glyph = Glyph::PagePencil, .handPoint = true, .event = &TFrmMain::WriteBlock},
    {COMPONENT(Panel6), .bounds = {452, 0, 351, 434}, .color = Colors::clMoneyGreen, .align = TAlign::alRight},
    {COMPONENT(Panel4), .parent = &TFrmMain::Panel6, .bounds = {14, 126, 323, 104}, .color = groupColor},
    {COMPONENT(Label6), .parent = &TFrmMain::Panel4, .bounds = {16, 20, 63, 16}, .text = "Version", .font = Style::Label},
    {COMPONENT(BitBtn3), .parent = &TFrmMain::Panel4, .bounds = {14, 56, 140, 34}, .text = " Version-E1", .font = Style::Button, .glyph = Glyph::Calendar, .event = &TFrmMain::Version},
    {COMPONENT(EVersion), .parent = &TFrmMain::Panel4, .bounds = {90, 14, 219, 27}, .text = " Vx.xx -------", .font = Style::Field},
    {COMPONENT(BitBtn10), .parent = &TFrmMain::Panel4, .bounds = {166, 56, 140, 34}, .text = " Reset-E2", .font = Style::Button, .glyph = Glyph::Disc, .event = &TFrmMain::Reset},
    {COMPONENT(Panel5), .parent = &TFrmMain::Panel6, .bounds = {14, 242, 323, 173}, .color = groupColor},
    {COMPONENT(Label3), .parent = &TFrmMain::Panel5, .bounds = {16, 22, 90, 16}, .text = "Key Sector", .font = Style::Label},
    {COMPONENT(Label8), .parent = &TFrmMain::Panel5, .bounds = {16, 60, 135, 16}, .text = "A,B Key - 12/12", .font = Style::Label},
    {COMPONENT(KeyBox), .parent = &TFrmMain::Panel5, .bounds = {110, 18, 201, 27}, .text = "01", .font = Style::Field, .items = slotNumbers, .event = &TFrmMain::KeyBoxSelect},
    {COMPONENT(EKeyData), .parent = &TFrmMain::Panel5, .bounds = {14, 82, 149, 27}, .text = "7C41D9A2E05B", .font = Style::Field, .maxLength = READER_KEY_DIGITS, .event = &TFrmMain::EKeyDataChange},
    {COMPONENT(BitBtn6), .parent = &TFrmMain::Panel5, .bounds = {18, 123, 140, 34}, .text = " Select Key-K2", .font = Style::Button, .glyph = Glyph::Key, .event = &TFrmMain::SelectKey},
    {COMPONENT(BitBtn7), .parent = &TFrmMain::Panel5, .bounds = {172, 123, 140, 34}, .text = " Load Key-K3", .font = Style::Button, .glyph = Glyph::Pages, .event = &TFrmMain::LoadKey},
    {COMPONENT(BitBtn11), .parent = &TFrmMain::Panel5, .bounds = {172, 77, 140, 34}, .text = "Temp.Key-K4", .font = Style::Button, .glyph = Glyph::PageRays, .event = &TFrmMain::TempKey},
    {COMPONENT(Panel8), .parent = &TFrmMain::Panel6, .bounds = {14, 14, 323, 100}, .color = groupColor},
    {COMPONENT(LSend), .parent = &TFrmMain::Panel8, .bounds = {6, 18, 312, 24}, .text = "", .font = Style::Exchange, .color = Colors::clNavy},
    {COMPONENT(LRece), .parent = &TFrmMain::Panel8, .bounds = {6, 58, 312, 24}, .text = "", .font = Style::Exchange, .color = Colors::clNavy},
};

#undef COMPONENT

const char* const formCaption = "KT-904R Demo V3.01 2008/12/23";
const QColor formColor = Colors::clBtnFace;
const QSize formClientSize{803, 434};
const int pollInterval = 200;

// ---------------------------------------------------------------- building

QRect designRect(const QRect& r)
{
    return {TForm::scaled(r.x()), TForm::scaled(r.y()), TForm::scaled(r.width()), TForm::scaled(r.height())};
}

template <class W>
void applyFont(W* widget, Style style)
{
    const FontDesign f = fontOf(style);
    widget->setFont(designFont(f.face, f.height, f.bold));
    widget->SetFontColor(f.color);
}

void apply(TPanel* panel, const ControlDesign& d)
{
    panel->SetColor(d.color);
    panel->SetAlign(d.align);
}

void apply(TLabel* label, const ControlDesign& d)
{
    // Only the labels with a background of their own keep a fixed size.
    // Sized once its font is the design's; a fixed label is never sized.
    label->SetAutoSize(false);
    applyFont(label, d.font);
    label->SetAutoSize(!d.color.isValid());
    if (d.color.isValid())
        label->SetColor(d.color);
    label->SetCaption(QString::fromLatin1(d.text));
}

void apply(TEdit* edit, const ControlDesign& d)
{
    applyFont(edit, d.font);
    edit->SetMaxLength(d.maxLength);
    edit->SetText(QString::fromLatin1(d.text));
}

void apply(TComboBox* box, const ControlDesign& d)
{
    applyFont(box, d.font);
    box->SetItemHeight(19);
    box->SetMaxLength(d.maxLength);
    const QStringList items = d.items();
    box->SetItems(items);
    box->SetItemIndex(int(items.indexOf(QString::fromLatin1(d.text))));
}

void apply(TBitBtn* button, const ControlDesign& d)
{
    applyFont(button, d.font);
    button->SetCaption(QString::fromLatin1(d.text));
    button->SetGlyph(glyphPixmap(*d.glyph));
    button->SetEnabled(!d.disabled);
    if (d.handPoint)
        button->setCursor(Qt::PointingHandCursor);
}

void wire(TFrmMain* form, TEdit* edit, Handler h) { edit->OnChange = [form, h] { (form->*h)(); }; }
void wire(TFrmMain* form, TComboBox* box, Handler h) { box->OnSelect = [form, h] { (form->*h)(); }; }
void wire(TFrmMain* form, TBitBtn* button, Handler h) { button->OnClick = [form, h] { (form->*h)(); }; }
void wire(TFrmMain*, QWidget*, Handler) {}

// ---------------------------------------------------------------- buffers

QString bufferText(const char* buffer, std::size_t size)
{
    return QString::fromLatin1(buffer, static_cast<qsizetype>(strnlen(buffer, size)));
}

QString cmdText() { return bufferText(CmdBuf, sizeof CmdBuf); }
QString dataText() { return bufferText(DataBuf, sizeof DataBuf); }

// Whatever the field holds, the copy stays inside the buffer.
void copyToDataBuf(const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    const std::size_t n = std::min<std::size_t>(bytes.size(), sizeof DataBuf - 1);
    std::memcpy(DataBuf, bytes.constData(), n);
    DataBuf[n] = '\0';
}

} // namespace

// ---------------------------------------------------------------- the form

TFrmMain::TFrmMain(QWidget* parent)
    : TForm(parent)
{
    SetCaption(QString::fromLatin1(formCaption));
    SetColor(formColor);
    // Until its controls are built the form is in a font they show: a line
    // edit lays out its text in its parent's font while it is constructed,
    // and the form's own font, which nothing draws, would load a face.
    const FontDesign field = fontOf(Style::Field);
    setFont(designFont(field.face, field.height, field.bold));
    createControls();
    const FontDesign f = fontOf(Style::None);
    setFont(designFont(f.face, f.height, f.bold));
    wireEvents();
    SetClientSize(formClientSize.width(), formClientSize.height());
    CenterOnScreen();
}

void TFrmMain::createControls()
{
    QWidget* previous = nullptr;
    for (const ControlDesign& d : formDesign) {
        QWidget* parent = d.parent ? static_cast<QWidget*>(this->*d.parent) : this;
        std::visit([&](auto member) {
            using W = std::remove_pointer_t<std::remove_reference_t<decltype(this->*member)>>;
            W* widget = new W(parent);
            widget->setObjectName(QLatin1String(d.name));
            this->*member = widget;
            widget->setGeometry(designRect(d.bounds));
            apply(widget, d);
            if (widget->focusPolicy() != Qt::NoFocus) {
                if (previous)
                    setTabOrder(previous, widget);
                previous = widget;
            }
        }, d.component);
    }
    Timer1 = new TTimer(this);
    Timer1->SetInterval(pollInterval);
    Timer1->SetEnabled(true);
}

void TFrmMain::wireEvents()
{
    for (const ControlDesign& d : formDesign) {
        if (d.event)
            std::visit([&](auto member) { wire(this, this->*member, d.event); }, d.component);
    }
    Timer1->OnTimer = [this] { Timer1Timer(); };
    OnClose = [this] { FormClose(); };
}

void TFrmMain::FormClose()
{
    CommClose(0);
}

// ---------------------------------------------------------------- exchange report

int32_t TFrmMain::Send(int32_t status, const QString& label)
{
    Timer1->SetEnabled(false);
    LMesg->SetCaption(QStringLiteral(" ") + label
                      + (status != 0 ? QStringLiteral(" - Success !") : QStringLiteral(" - Fail !")));
    int32_t scratch = 0;
    CommGetReturnData(0, &scratch, CmdBuf, DataBuf);
    LSend->SetCaption(cmdText());
    LRece->SetCaption(dataText());
    return status;
}

// ---------------------------------------------------------------- port connection

void TFrmMain::BitBtn1Click()
{
    SystemBeep::play();
    CommClose(0);
    if (CommOpen(0, COMBox->ItemIndex() + 1) != 0) {
        BitBtn2->SetEnabled(true);
        COMBox->SetFontColor(Colors::clRed);
        LMesg->SetCaption(QStringLiteral(" COM Open Success !!"));
    } else {
        BitBtn2->SetEnabled(false);
        COMBox->SetFontColor(Colors::clBlack);
        LMesg->SetCaption(QStringLiteral(" COM Open Failed !!"));
    }
    COMBox->setFocus();
    BitBtn1->setFocus();
}

void TFrmMain::BitBtn2Click()
{
    CommClose(0);
    BitBtn2->SetEnabled(false);
    COMBox->SetFontColor(Colors::clBlack);
    COMBox->setFocus();
    BitBtn1->setFocus();
    LMesg->SetCaption(QStringLiteral(" Select COM Port to Open !!"));
}

// ---------------------------------------------------------------- tag identification

void TFrmMain::EUIDChange()
{
    Label1->SetCaption(QStringLiteral("UID - %1/%2").arg(EUID->Text().size()).arg(READER_ID_DIGITS));
}

void TFrmMain::OnceRead()
{
    EUID->SetText(QString());
    const int32_t status = CommTagIDGet(0, DataBuf, 1);
    if (Send(status, QStringLiteral("Once Read")) != 0) {
        const QString received = dataText();
        if (received.size() > 10)
            EUID->SetText(received.mid(1));
        CommBuzzerBeep(0);
    }
}

void TFrmMain::ContinueRead()
{
    EUID->SetText(QString());
    const int32_t status = CommTagIDAutoGet(0);
    if (Send(status, QStringLiteral("Continue Read")) != 0)
        Timer1->SetEnabled(true);
}

void TFrmMain::Timer1Timer()
{
    int32_t scratch = 0;
    if (CommRead(0, &scratch, CmdBuf, DataBuf) != 0) {
        const QString data = dataText();
        LRece->SetCaption(cmdText() + QStringLiteral(" ") + data);
        // A report's text is the tag count's digit and the identifier.
        EUID->SetText(data.size() == 1 + READER_ID_DIGITS ? data.mid(1) : QString());
        IdleCount = 5;
        return;
    }
    // Past zero the count only has to stay away from zero; stopping at the floor keeps it from wrapping.
    if (IdleCount > std::numeric_limits<int32_t>::min())
        --IdleCount;
    if (IdleCount == 0)
        LRece->SetCaption(QString());
}

// ---------------------------------------------------------------- block access

void TFrmMain::EBlockDataChange()
{
    Label4->SetCaption(QStringLiteral("Data - %1/%2").arg(EBlockData->Text().size()).arg(READER_BLOCK_DIGITS));
}

void TFrmMain::ReadBlock()
{
    EBlockData->SetText(QString());
    const int32_t block = BlockBox->ItemIndex();
    const int32_t status = CommReadBlock(0, block, DataBuf);
    if (Send(status, QStringLiteral("Read Block")) != 0) {
        const QString received = dataText();
        if (received.size() > 10)
            EBlockData->SetText(received.mid(4));
        CommBuzzerBeep(0);
    }
}

void TFrmMain::WriteBlock()
{
    const int32_t block = BlockBox->ItemIndex();
    copyToDataBuf(EBlockData->Text());
    const int32_t status = CommWriteBlock(0, block, DataBuf);
    if (Send(status, QStringLiteral("Write Block")) != 0)
        CommBuzzerBeep(0);
}

// ---------------------------------------------------------------- key slots

void TFrmMain::EKeyDataChange()
{
    Label8->SetCaption(QStringLiteral("A,B Key - %1/%2").arg(EKeyData->Text().size()).arg(READER_KEY_DIGITS));
}

void TFrmMain::KeyBoxSelect()
{
    const QString entry = KeyBox->Text();
    EKeyData->SetText(entry.size() > 3 ? entry.mid(3) : QString());
    EKeyData->setFocus();
}

void TFrmMain::SelectKey()
{
    const int32_t status = CommSelectKey(0, KeyBox->ItemIndex() + 1);
    if (Send(status, QStringLiteral("Select Key")) != 0)
        CommBuzzerBeep(0);
}

void TFrmMain::LoadKey()
{
    storeKey(CommLoadKey, QStringLiteral("Load Key"));
}

void TFrmMain::TempKey()
{
    storeKey(CommTempKey, QStringLiteral("Temp. Key"));
}

// The entry remembers the key before the call, whatever the reader then says;
// with no entry selected the list's index error ends the handler here.
void TFrmMain::storeKey(KeyCommand command, const QString& label)
{
    const int index = KeyBox->ItemIndex();
    const QString slot = KeyBox->Text().left(2);
    KeyBox->ReplaceItem(index, slot + QStringLiteral("-") + EKeyData->Text());
    KeyBox->SetItemIndex(index);
    copyToDataBuf(EKeyData->Text());
    const int32_t status = command(0, index + 1, DataBuf);
    if (Send(status, label) != 0)
        CommBuzzerBeep(0);
}

// ---------------------------------------------------------------- reader maintenance

void TFrmMain::Version()
{
    EVersion->SetText(QString());
    const int32_t status = CommVersion(0, DataBuf);
    if (Send(status, QStringLiteral("Version")) != 0) {
        EVersion->SetText(QStringLiteral(" ") + dataText());
        CommBuzzerBeep(0);
    }
}

void TFrmMain::Reset()
{
    const int32_t status = CommReset(0);
    if (Send(status, QStringLiteral("Reset")) != 0) {
        LRece->SetCaption(QStringLiteral("Reset - Success !"));
        CommBuzzerBeep(0);
    }
}
