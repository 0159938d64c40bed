/*
 * Holds the device list as an in-memory table model with a current record and a buffer for one
 * record. Edit or Append fills FBuffer, the setters change only the buffer, Post writes it back or
 * appends it, and Cancel drops it. The grid reads rows through the Qt model methods. Every change
 * of the current record in this file goes through SetCurrent, which emits CurrentChanged.
 * FChanging makes SetRecNo ignore calls while rows are reset, inserted or removed, so selection
 * updates from the view during those steps cannot move the record.
 */
#include "settings/DeviceTable.h"

#include "rtl/Classes.h"

#include <algorithm>
#include <array>

namespace {

// The grid's texts; the device editor's list has texts of its own.
const std::array<QString, 11>& TypeTexts() {
    // The stored HardwareType is used directly as the index, so the order of these texts decides
    // how each code is shown.
    static const std::array<QString, 11> Texts = {
        QStringLiteral("Модуль весов БУ-4263-М(1,2,3)"),
        QStringLiteral("Модуль весов WE2110"),
        QStringLiteral("Модуль весов CAS CI-XXXX"),
        QStringLiteral("Модуль весов Микросим 0601-Б"),
        QStringLiteral("Модуль весов Тензо-Измеритель БУ 4263"),
        QStringLiteral("Модуль весов Flintec FT-XX"),
        QStringLiteral("Модуль весов RiceLake 520-XX"),
        QStringLiteral("Модуль весов CAS CI-XXXX (TCP)"),
        QStringLiteral("Модуль релейный Дельта-2ТМ (TCP)"),
        QStringLiteral("Модуль весов Тензо-М TB XX/XX (TCP)"),
        QStringLiteral("Модуль весов Тензо-М TB XX/XX (RS232)"),
    };
    return Texts;
}

} // namespace

TmdCOM::TmdCOM(QObject* Parent) : QAbstractTableModel(Parent) {
    setObjectName(QStringLiteral("mdCOM"));
}

// A COM value of 0 shows as empty, and 3 shows as "COM3".
QString TmdCOM::COMText(int32_t COM) {
    return COM == 0 ? QString() : QStringLiteral("COM") + QString::number(COM);
}

QString TmdCOM::HardwareTypeText(int32_t HardwareType) {
    // Codes outside 0 to 10 show as an empty cell.
    if (HardwareType < 0 || HardwareType >= static_cast<int32_t>(TypeTexts().size()))
        return QString();
    return TypeTexts()[static_cast<size_t>(HardwareType)];
}

int TmdCOM::rowCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : RecordCount();
}

int TmdCOM::columnCount(const QModelIndex& Parent) const {
    return Parent.isValid() ? 0 : 2;
}

QVariant TmdCOM::data(const QModelIndex& Index, int Role) const {
    if (!Index.isValid() || Index.row() >= RecordCount())
        return QVariant();
    const TDeviceEntry& Record = FRecords[static_cast<size_t>(Index.row())];
    switch (Role) {
    case Qt::DisplayRole:
        return Index.column() == colCOM ? COMText(Record.COM)
                                        : HardwareTypeText(Record.HardwareType);
    case Qt::TextAlignmentRole:
        // Both integer fields are shown left-aligned.
        return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return QVariant();
    }
}

QVariant TmdCOM::headerData(int Section, Qt::Orientation Orientation, int Role) const {
    if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole)
        return QVariant();
    switch (Section) {
    case colCOM:
        return QStringLiteral("СОМ-порт");
    case colHardwareType:
        return QStringLiteral("Тип оборудования");
    default:
        return QVariant();
    }
}

Qt::ItemFlags TmdCOM::flags(const QModelIndex& Index) const {
    return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// While a record is being edited or inserted, the buffer counts as the current record, so readers
// see changes that are not yet posted. In browse mode with no current record, a static empty entry
// is returned.
const TDeviceEntry& TmdCOM::Current() const {
    static const TDeviceEntry None;
    if (FState != dsBrowse)
        return FBuffer;
    return FRecNo < 0 ? None : FRecords[static_cast<size_t>(FRecNo)];
}

// The setters may run only between Edit or Append and Post or Cancel. At any other time an
// exception names the field.
void TmdCOM::CheckEditing(const char* Field) const {
    if (FState == dsBrowse)
        throw rtl::Exception(std::string("mdCOM: cannot modify field ") + Field +
                             ": not in edit or insert mode");
}

void TmdCOM::SetCOM(int32_t Value) {
    CheckEditing("COM");
    FBuffer.COM = Value;
}

void TmdCOM::SetHardwareType(int32_t Value) {
    CheckEditing("HardwareType");
    FBuffer.HardwareType = Value;
}

void TmdCOM::SetConfig(const std::string& Value) {
    CheckEditing("Config");
    FBuffer.Config = Value;
}

void TmdCOM::SetCurrent(int Value) {
    FRecNo = Value;
    emit CurrentChanged(FRecNo);
}

// Moves from the view are ignored while rows are changing, while a record is being edited, or when
// the table is empty. Any other number is clamped: 7 with 3 records becomes 2. No signal is
// emitted when the number stays the same.
void TmdCOM::SetRecNo(int Value) {
    if (FChanging || FState != dsBrowse || FRecords.empty())
        return;
    Value = std::clamp(Value, 0, RecordCount() - 1);
    if (Value != FRecNo)
        SetCurrent(Value);
}

// Resets the model to a copy of Records and drops any pending edit. The last record becomes
// current, or -1 for an empty list, and CurrentChanged follows only after the reset has ended.
void TmdCOM::Load(const std::vector<TDeviceEntry>& Records) {
    FChanging = true;
    beginResetModel();
    FRecords = Records;
    FState = dsBrowse;
    FBuffer = TDeviceEntry{};
    endResetModel();
    FChanging = false;
    SetCurrent(RecordCount() - 1);
}

void TmdCOM::EmptyTable() {
    Load({});
}

// Posts any pending edit or insert first, then starts an empty buffer. The new record joins the
// table only when Post is called.
void TmdCOM::Append() {
    Post();
    FBuffer = TDeviceEntry{};
    FState = dsInsert;
}

// Works only in browse mode. On an empty table it falls back to Append, so there is always a
// buffer to fill.
void TmdCOM::Edit() {
    if (FState != dsBrowse)
        return;
    if (FRecords.empty()) {
        Append();
        return;
    }
    FBuffer = FRecords[static_cast<size_t>(FRecNo)];
    FState = dsEdit;
}

// An edit replaces the current row and reports both columns as changed. An insert appends the
// buffer at the end and makes it current. In browse mode nothing happens.
void TmdCOM::Post() {
    if (FState == dsEdit) {
        FRecords[static_cast<size_t>(FRecNo)] = FBuffer;
        FState = dsBrowse;
        emit dataChanged(index(FRecNo, colCOM), index(FRecNo, colHardwareType));
    } else if (FState == dsInsert) {
        FChanging = true;
        beginInsertRows(QModelIndex(), RecordCount(), RecordCount());
        FRecords.push_back(FBuffer);
        FState = dsBrowse;
        endInsertRows();
        FChanging = false;
        SetCurrent(RecordCount() - 1);
    }
}

void TmdCOM::Cancel() {
    FState = dsBrowse;
    FBuffer = TDeviceEntry{};
}

// Drops any pending edit first. The same row number stays current, or the row before it when the
// last row was removed. Example: removing row 2 of 3 makes row 1 current, and removing the only
// row leaves -1.
void TmdCOM::Delete() {
    Cancel();
    if (FRecords.empty())
        throw rtl::Exception("mdCOM: cannot perform this operation on an empty dataset");
    const int Row = FRecNo;
    FChanging = true;
    beginRemoveRows(QModelIndex(), Row, Row);
    FRecords.erase(FRecords.begin() + Row);
    endRemoveRows();
    FChanging = false;
    SetCurrent(std::min(Row, RecordCount() - 1));
}
