#include "regmap/RegisterSettings.h"

#include "framework/KOVPrompts.h"
#include "base/KOVRegularFile.h"
#include "base/KOVSaveFile.h"
#include "regmap/RegisterDescriptionFile.h"
#include "regmap/RegisterMap.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSplitter>
#include <QTableWidget>
#include <QTextStream>
#include <QVBoxLayout>

namespace {
constexpr int rowPixels = 22;
const QString rootName = QStringLiteral("register_commands");

QString loadTitle()
{
    return RegisterSettings::tr("Register Commands Load");
}
QString saveTitle()
{
    return RegisterSettings::tr("Register Commands Save");
}
QString fileFilter()
{
    return RegisterSettings::tr("XML Files (*.xml)");
}

QString cellText(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

// A command file nests two levels.
constexpr int maxNesting = 64;
}

RegisterSettings::RegisterSettings(RegisterMap *registerMap, QWidget *parent)
    : QWidget(parent)
    , registerMap(registerMap)
    , historyTable(new QTableWidget(0, 2))
    , commandTable(new QTableWidget(0, 2))
    , saveButton(new QPushButton(tr("Sa&ve")))
    , sendButton(new QPushButton(tr("&Send")))
{
    historyTable->setObjectName(QStringLiteral("historyTable"));
    commandTable->setObjectName(QStringLiteral("commandTable"));
    for (QTableWidget *table : {historyTable, commandTable}) {
        table->setHorizontalHeaderLabels({tr("Address"), tr("Value")});
        table->setColumnWidth(0, 100);
        table->setColumnWidth(1, qMax(table->horizontalHeader()->minimumSectionSize(), width() - 290));
        table->setMinimumHeight(40);
        table->verticalHeader()->setMinimumSectionSize(rowPixels);
        table->verticalHeader()->setDefaultSectionSize(rowPixels);
    }
    historyTable->setSelectionMode(QAbstractItemView::NoSelection);
    // The history is the record of what was sent, which is what gets saved.
    historyTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QPalette palette = historyTable->palette();
    palette.setColor(QPalette::Base, Qt::lightGray);
    historyTable->setPalette(palette);

    auto *prototype = new QTableWidgetItem(QStringLiteral("0"));
    prototype->setFlags(Qt::ItemIsEditable | Qt::ItemIsEnabled);
    commandTable->setItemPrototype(prototype);
    appendEmptyRow();

    auto *splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(historyTable);
    splitter->addWidget(commandTable);

    auto *addButton = new QPushButton(tr("&Add Command"));
    auto *loadButton = new QPushButton(tr("&Load"));
    saveButton->setEnabled(false);
    // Without a map (loading and saving files only) there is nothing to send to.
    sendButton->setEnabled(registerMap && registerMap->isChipIdentified());
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(addButton);
    buttons->addStretch();
    buttons->addWidget(loadButton);
    buttons->addWidget(saveButton);
    buttons->addWidget(sendButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter);
    layout->addLayout(buttons);

    connect(addButton, &QPushButton::released, this, &RegisterSettings::addBtnReleased);
    connect(sendButton, &QPushButton::released, this, &RegisterSettings::sendBtnReleased);
    connect(loadButton, &QPushButton::released, this, &RegisterSettings::loadBtnReleased);
    connect(saveButton, &QPushButton::released, this, &RegisterSettings::saveBtnReleased);
    if (registerMap)
        connect(registerMap, &RegisterMap::chipIdentifiedChanged, sendButton, &QPushButton::setEnabled);
}

QSize RegisterSettings::sizeHint() const
{
    return QSize(width(), 250);
}

bool RegisterSettings::normalValue(const QString &text, QString *normal)
{
    static const QRegularExpression decimal(QStringLiteral("^[0-9]+$"));
    static const QRegularExpression hex(QStringLiteral("^0x[0-9A-Fa-f]+$"));
    bool ok = false;
    uint value = 0;
    if (decimal.match(text).hasMatch())
        value = text.toUInt(&ok, 10);
    else if (hex.match(text).hasMatch())
        value = text.mid(2).toUInt(&ok, 16);
    if (!ok || value > 255)
        return false;
    *normal = QString::number(value);
    return true;
}

bool RegisterSettings::normalAddress(const QString &text, QString *normal)
{
    const int dash = text.indexOf(QLatin1Char('-'));
    QString main;
    if (!normalValue(dash < 0 ? text : text.left(dash), &main))
        return false;
    *normal = main + (dash < 0 ? QString() : text.mid(dash));
    return true;
}

// Rows take the tables' default height as they are made: setting each one's height after another
// relays out every row above it, which grows with the square of the row count.
void RegisterSettings::appendRow(QTableWidget *target, const QString &address, const QString &value)
{
    const int row = target->rowCount();
    target->insertRow(row);
    setRow(target, row, address, value);
}

void RegisterSettings::setRow(QTableWidget *target, int row, const QString &address, const QString &value)
{
    target->setItem(row, 0, new QTableWidgetItem(address));
    target->setItem(row, 1, new QTableWidgetItem(value));
}

void RegisterSettings::appendEmptyRow()
{
    commandTable->insertRow(commandTable->rowCount());
}

void RegisterSettings::addBtnReleased()
{
    appendEmptyRow();
}

void RegisterSettings::sendBtnReleased()
{
    struct Command
    {
        QString address;
        int value;
        int line;
    };
    const QString errorTitle = tr("Register settings error");
    QList<Command> commands;
    QList<int> emptyRows;
    for (int row = 0; row < commandTable->rowCount(); ++row) {
        const QString address = cellText(commandTable, row, 0);
        const QString value = cellText(commandTable, row, 1);
        // A row whose texts were typed and deleted again looks empty and counts as empty; an
        // address cell without any value cell is a command whose address is missing.
        const bool addressCellOnly = commandTable->item(row, 0) && !commandTable->item(row, 1);
        if (address.isEmpty() && value.isEmpty() && !addressCellOnly) {
            emptyRows.append(row);
            continue;
        }
        QString error;
        QString normalAddr;
        QString normalVal;
        if (address.isEmpty())
            error = tr("Address not set in line %1").arg(row);
        else if (value.isEmpty())
            error = tr("Value not set in line %1").arg(row);
        else if (!normalAddress(address, &normalAddr) || !registerMap->hasAddress(normalAddr))
            error = tr("Wrong address '%1' in line %2!").arg(address).arg(row);
        else if (!normalValue(value, &normalVal))
            error = tr("Wrong value '%1' in line %2!").arg(value).arg(row);
        if (!error.isEmpty()) {
            KOVPrompts::critical(this, errorTitle, error);
            return;
        }
        commands.append({normalAddr, normalVal.toInt(), row});
    }
    for (int i = emptyRows.size() - 1; i >= 0; --i)
        commandTable->removeRow(emptyRows.at(i));

    // In order, up to the first write that fails: only what reached the chip goes to the history,
    // the rest stays to be sent again.
    QString failure;
    int sent = 0;
    for (; sent < commands.size(); ++sent) {
        const Command &command = commands.at(sent);
        // A read-only register is silently not written; that is no failure.
        if (!registerMap->sendRegisterValue(command.address, command.value, &failure) && !failure.isEmpty())
            break;
    }
    for (int row = 0; row < sent; ++row)
        appendRow(historyTable, cellText(commandTable, row, 0), cellText(commandTable, row, 1));
    commandTable->model()->removeRows(0, sent);
    if (sent > 0)
        saveButton->setEnabled(true);
    if (sent < commands.size()) {
        KOVPrompts::critical(this, errorTitle,
                             tr("Sending stopped at line %1. %2\nThe commands from this line on were not sent "
                                "and stay in the table.")
                                 .arg(commands.at(sent).line)
                                 .arg(failure));
        return;
    }
    appendEmptyRow();
}

void RegisterSettings::loadBtnReleased()
{
    const QString fileName = KOVPrompts::getOpenFileName(this, loadTitle(), QStringLiteral("registers"), fileFilter());
    if (fileName.isEmpty())
        return;
    KOVRegularFile file(fileName);
    if (!file.openForReading(QIODevice::Text)) {
        KOVPrompts::warning(this, loadTitle(), tr("Cannot read file %1: \n%2.").arg(fileName, file.errorString()));
        return;
    }
    if (file.size() > KOVRegularFile::maxLoadBytes) {
        KOVPrompts::warning(this, loadTitle(),
                            tr("Cannot read file %1: \n%2.")
                                .arg(fileName,
                                     tr("It is larger than 16 MiB, far more than any register command file")));
        return;
    }
    // A file that grows while it is read is cut at the limit.
    const QByteArray data = file.read(KOVRegularFile::maxLoadBytes);
    QDomDocument document;
    QString message;
    int line = 0;
    int column = 0;
    if (RegisterDescriptionFile::nestsDeeperThan(data, maxNesting, &line, &column))
        message = tr("elements nested too deeply");
    if (!message.isEmpty() || !document.setContent(data, true, &message, &line, &column)) {
        KOVPrompts::information(window(), loadTitle(),
                                tr("Parse error at line %1, column %2:\n%3").arg(line).arg(column).arg(message));
        return;
    }
    const QDomElement root = document.documentElement();
    if (root.tagName() != rootName) {
        KOVPrompts::information(this, loadTitle(), tr("The file is not a register commands file!"));
        return;
    }
    const QDomNodeList commands = root.childNodes();
    commandTable->setRowCount(0);
    commandTable->setRowCount(commands.size());
    for (int row = 0; row < commands.size(); ++row) {
        const QDomElement command = commands.at(row).toElement();
        setRow(commandTable, row, command.attribute(QStringLiteral("address")), command.text());
    }
}

void RegisterSettings::saveBtnReleased()
{
    const QString fileName = KOVPrompts::getSaveFileName(this, saveTitle(), QStringLiteral("registers"), QString(),
                                                         fileFilter());
    if (fileName.isEmpty())
        return;
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        QDomDocument document;
        QDomElement root = document.createElement(rootName);
        document.appendChild(root);
        for (int row = 0; row < historyTable->rowCount(); ++row) {
            QDomElement command = document.createElement(QStringLiteral("command"));
            command.setAttribute(QStringLiteral("address"), cellText(historyTable, row, 0));
            command.appendChild(document.createTextNode(cellText(historyTable, row, 1)));
            root.appendChild(command);
        }
        QTextStream out(&file);
        out.setCodec("UTF-8");
        document.save(out, 4);
        out.flush();
        if (out.status() == QTextStream::Ok && commitSaveFile(file)) {
            KOVPrompts::information(this, saveTitle(), tr("File succsessfully saved"));
            historyTable->setRowCount(0);
            saveButton->setEnabled(false);
            return;
        }
    }
    KOVPrompts::warning(this, saveTitle(), tr("Cannot write file %1:\n%2.").arg(fileName, file.errorString()));
}
