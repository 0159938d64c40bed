// The settings frame's in-memory device table (mdCOM): one record per configured device, in the
// order loaded, then appended; no key and no index. A current record and the append/edit/post/
// cancel cycle work as a memory data set's do, so the device editor can write a new or changed
// record and throw it away again. As a Qt table model it feeds the device grid with the display
// texts of its two columns.
#pragma once

#include "core/SettingsFile.h"

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

enum TDataSetState { dsBrowse, dsEdit, dsInsert };

class TmdCOM : public QAbstractTableModel {
    Q_OBJECT
public:
    // The grid's columns: field COM, field HardwareType.
    enum TColumn { colCOM = 0, colHardwareType = 1 };

    explicit TmdCOM(QObject* Parent = nullptr);

    // Display texts: empty for 0, else "COM" and the number ("COM-1" for a missing number).
    static QString COMText(int32_t COM);
    // The text of a code 0 to 10; empty for any other code.
    static QString HardwareTypeText(int32_t HardwareType);

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation,
                        int Role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;

    int RecordCount() const { return static_cast<int>(FRecords.size()); }
    bool IsEmpty() const { return FRecords.empty(); }
    const std::vector<TDeviceEntry>& Records() const { return FRecords; }
    TDataSetState State() const { return FState; }

    // The current record's position from 0; -1 while the table is empty.
    int RecNo() const { return FRecNo; }
    // Moves to the record at Value (limited to the table); ignored while a record is being
    // appended or edited.
    void SetRecNo(int Value);

    // Fields of the current record, or of the record being appended or edited.
    int32_t COM() const { return Current().COM; }
    int32_t HardwareType() const { return Current().HardwareType; }
    const std::string& Config() const { return Current().Config; }
    // Raise rtl::Exception unless a record is being appended or edited.
    void SetCOM(int32_t Value);
    void SetHardwareType(int32_t Value);
    void SetConfig(const std::string& Value);

    // Empties the table, then appends Records; the last one becomes current.
    void Load(const std::vector<TDeviceEntry>& Records);
    void EmptyTable();
    // Starts a new record (fields -1, -1, empty) to be added at the end. A record still being
    // edited or appended is posted first.
    void Append();
    // Starts changing the current record; on an empty table, appends instead.
    void Edit();
    // Stores the record being appended (which becomes current) or edited; nothing in browse
    // state.
    void Post();
    // Drops the record being appended, or the changes of the one being edited.
    void Cancel();
    // Removes the current record; the next one becomes current, or the new last one. Raises
    // rtl::Exception on an empty table.
    void Delete();

signals:
    // The current record moved (after a load, a post of an appended record, a delete).
    void CurrentChanged(int RecNo);

private:
    const TDeviceEntry& Current() const;
    void CheckEditing(const char* Field) const;
    void SetCurrent(int Value);

    std::vector<TDeviceEntry> FRecords;
    TDeviceEntry FBuffer; // the record being appended or edited
    TDataSetState FState = dsBrowse;
    int FRecNo = -1;
    bool FChanging = false; // inside a change of the rows: the view's own moves are ignored
};
