#pragma once

#include "button.h"
#include "edit.h"
#include "form.h"
#include "label.h"
#include "list.h"
#include "panel.h"
#include "timer.h"

#include "reader.h"

#include <cstdint>

// The exchange buffers shared with the reader library, and the poll's idle countdown.
extern char CmdBuf[READER_CMDBUF_SIZE];
extern char DataBuf[READER_DATABUF_SIZE];
extern int32_t IdleCount;

class TFrmMain : public TForm {
    Q_OBJECT
public:
    explicit TFrmMain(QWidget* parent = nullptr);

    // Components, in the order of the form's design.
    TPanel* Panel1 = nullptr;
    TPanel* Panel2 = nullptr;
    TLabel* Label1 = nullptr;
    TEdit* EUID = nullptr;
    TBitBtn* BitBtn4 = nullptr;
    TBitBtn* BitBtn9 = nullptr;
    TPanel* Panel3 = nullptr;
    TLabel* LMesg = nullptr;
    TComboBox* COMBox = nullptr;
    TBitBtn* BitBtn1 = nullptr;
    TBitBtn* BitBtn2 = nullptr;
    TPanel* Panel7 = nullptr;
    TLabel* Label5 = nullptr;
    TLabel* Label4 = nullptr;
    TComboBox* BlockBox = nullptr;
    TEdit* EBlockData = nullptr;
    TBitBtn* BitBtn5 = nullptr;
    TBitBtn* BitBtn8 = nullptr;
    TPanel* Panel6 = nullptr;
    TPanel* Panel4 = nullptr;
    TLabel* Label6 = nullptr;
    TBitBtn* BitBtn3 = nullptr;
    TEdit* EVersion = nullptr;
    TBitBtn* BitBtn10 = nullptr;
    TPanel* Panel5 = nullptr;
    TLabel* Label3 = nullptr;
    TLabel* Label8 = nullptr;
    TComboBox* KeyBox = nullptr;
    TEdit* EKeyData = nullptr;
    TBitBtn* BitBtn6 = nullptr;
    TBitBtn* BitBtn7 = nullptr;
    TBitBtn* BitBtn11 = nullptr;
    TPanel* Panel8 = nullptr;
    TLabel* LSend = nullptr;
    TLabel* LRece = nullptr;
    TTimer* Timer1 = nullptr;

    // Event handlers.
    void FormClose();
    void EUIDChange();
    void ContinueRead();
    void OnceRead();
    void BitBtn1Click();
    void BitBtn2Click();
    void EBlockDataChange();
    void ReadBlock();
    void WriteBlock();
    void Version();
    void Reset();
    void KeyBoxSelect();
    void EKeyDataChange();
    void SelectKey();
    void LoadKey();
    void TempKey();
    void Timer1Timer();

    // Reports a command's outcome and its exchange; returns the status unchanged.
    int32_t Send(int32_t status, const QString& label);

private:
    void createControls();
    void wireEvents();
    using KeyCommand = int32_t(READER_CALL*)(int32_t, int32_t, char*);
    void storeKey(KeyCommand command, const QString& label);
};
