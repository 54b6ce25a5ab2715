#pragma once

#include "ui_KOVTraceWindow.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <initializer_list>

class KOVCommunication;
class KOVTracePlayerInterface;
class KOVTraceSerializerInterface;
class QItemSelectionModel;
class QStandardItemModel;
class RegisterMap;

// View of the trace core's table and editor of register programs: manual register access with
// optional recording, a chip status snapshot, stepping and running through the program player,
// and program files through the serializer. A top-level window without parent.
class KOVTraceWindow : public QWidget
{
    Q_OBJECT

public:
    // Both may be absent: without a register map there is no chip status snapshot, without a
    // communication object the register buttons only record rows.
    KOVTraceWindow(RegisterMap *registerMap, KOVCommunication *communication);

public slots:
    void addLog(QStringList msgs);
    void on_pbCopyClipboard_clicked();
    void on_pbWriteRegister_clicked();
    void on_pbModifyRegister_clicked();
    void on_pbReadRegister_clicked();
    void on_stayOnTopCB_clicked(bool checked);
    void on_pbLineUp_clicked(bool checked);
    void on_pbLineDown_clicked(bool checked);
    void on_pbClearTrace_clicked(bool checked);
    void on_pbClearProgram_clicked(bool checked);
    void on_pbAddDelay_clicked(bool checked);
    void on_pbRun_clicked(bool checked);
    void on_pbLoadProgram_clicked(bool checked);
    void on_pbSaveTrace_clicked(bool checked);
    void on_pbSaveProgram_clicked(bool checked);
    void on_pbSaveChipStatus_clicked(bool checked);
    void on_pbDeleteLine_clicked(bool checked);
    void on_pbExport_pressed();
    void on_pbImport_pressed();
    void on_pbCopySelection_clicked(bool checked);
    void on_sbTraceLevel_valueChanged(int value);
    void on_sbTraceBufferSize_valueChanged(int value);
    void rowsAboutToBeInserted(const QModelIndex &parent, int first, int last);
    void clearTrace();

private:
    // Register, value and mask entries: base 16 with "0x" or "Hex", else base 10, 0 to 255.
    // Otherwise refusal (when given) tells why, and the result is false.
    bool entryNumber(const QString &text, uchar *number, QString *refusal = nullptr) const;
    struct Entry
    {
        QString name;
        QString text;
        uchar *number;
    };
    // Reads every entry's number; the first that is not a register's number is named in a
    // message box and gives false.
    bool readEntries(std::initializer_list<Entry> entries);
    // The entry text as the player will read it back (always base 16).
    QString recordedText(const QString &text) const;
    // Selected trace rows in selection order, or every row when none is selected.
    QList<int> traceRowsToCopy() const;
    void setTraceTitles();
    void setProgramTitles();
    void selectProgramRow(int row);

    Ui_KOVTraceWindow ui;
    KOVCommunication *communication;
    QStandardItemModel *traceModel;
    QStandardItemModel *programModel;
    QItemSelectionModel *traceSelection;
    QItemSelectionModel *programSelection;
    KOVTraceSerializerInterface *serializer;
    KOVTracePlayerInterface *player;
    RegisterMap *registerMap;
    const QStringList columnTitles;
};
