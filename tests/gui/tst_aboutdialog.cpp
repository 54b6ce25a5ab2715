// The form header is generated per target; naming it here has it generated for this test too.
#include "ui_KOVAboutDialog.h"
#include "framework/KOVAboutDialog.h"
#include "support/gui/ScriptedPrompts.h"

#include "yw3108_version.h"

#include <QClipboard>
#include <QSpacerItem>
#include <QtTest>

// Checks the about dialog's layout, texts, fonts and buttons against literal expectations, reading
// its widgets directly. Each test builds its own dialog, so no widget state passes from one to the
// next; the resources registered at the start and the application's clipboard are what they share.
// Most tests only inspect the freshly constructed dialog. The last two click a button and look at
// the effect: one at the dialog's closing, the other at the clipboard and the message box recorded
// by the scripted prompts.
class tst_AboutDialog : public QObject
{
    Q_OBJECT
private slots:
    // Runs before the first test. Resources linked in from a static library need this explicit
    // registration; without it the icon and logo lookups would come back null.
    void initTestCase() { Q_INIT_RESOURCE(framework); }

    void fixedSizeAndIcon()
    {
        KOVAboutDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("KOVAboutDialog"));
        // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
        QCOMPARE(dialog.minimumSize(), QSize(420, 430));
        QCOMPARE(dialog.maximumSize(), QSize(420, 430));
        QVERIFY(!dialog.windowIcon().isNull());
        QVERIFY(!dialog.kovLogoLabel->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(!dialog.btShowDetailInfo->icon().isNull());
        QCOMPARE(dialog.verticalLayout->spacing(), 6);
        QCOMPARE(dialog.verticalLayout->contentsMargins(), QMargins(11, 11, 11, 11));
    }

    // Top to bottom: a widget's object name, a layout's object name, or "spacer WxH policy".
    void layoutOrder()
    {
        KOVAboutDialog dialog;
        QStringList items;
        for (int i = 0; i < dialog.verticalLayout->count(); ++i) {
            QLayoutItem *item = dialog.verticalLayout->itemAt(i);
            // A layout item is either a spacer, a widget or a nested layout, and the accessors for
            // the other two kinds return null. That is what lets this chain tell them apart.
            if (QSpacerItem *spacer = item->spacerItem()) {
                const QSizePolicy::Policy policy = spacer->sizePolicy().verticalPolicy();
                // A spacer with size hint 20x5 and a Fixed vertical policy becomes "spacer 20x5
                // fixed".
                items << QStringLiteral("spacer %1x%2 %3")
                             .arg(spacer->sizeHint().width())
                             .arg(spacer->sizeHint().height())
                             .arg(policy == QSizePolicy::Expanding ? "expanding"
                                  : policy == QSizePolicy::Fixed   ? "fixed"
                                                                   : "other");
            } else if (item->widget()) {
                items << item->widget()->objectName();
            } else {
                QLayout *layout = item->layout();
                QStringList inner;
                // Goes one level deep and expects widgets only: widget() is null for a spacer or a
                // further layout inside the row.
                for (int j = 0; j < layout->count(); ++j)
                    inner << layout->itemAt(j)->widget()->objectName();
                items << layout->objectName() + "(" + inner.join(',') + ")";
            }
        }
        // Comparing the whole list at once catches an added, missing or moved item, not just a
        // wrong one.
        QCOMPARE(items,
                 (QStringList{"spacer 20x20 expanding", "applicationNameLabel",
                              "horizontalLayout_2(applicationVersionLabel,btShowDetailInfo)", "pluginVersionLabel",
                              "label_4", "spacer 20x30 expanding", "kovLogoLabel", "spacer 20x5 fixed", "label_5",
                              "spacer 20x40 expanding", "lbQwt", "horizontalLayout(closeButton)"}));
    }

    void labelFonts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<bool>("bold");
        QTest::newRow("product") << "applicationNameLabel" << 13 << true;
        QTest::newRow("version") << "applicationVersionLabel" << 10 << false;
        QTest::newRow("plugin") << "pluginVersionLabel" << 10 << false;
    }
    void labelFonts()
    {
        QFETCH(QString, name);
        QFETCH(int, pointSize);
        QFETCH(bool, bold);
        KOVAboutDialog dialog;
        // The search is by object name, so the names in the data rows must match those set in the
        // form.
        const QLabel *label = dialog.findChild<QLabel *>(name);
        QVERIFY(label);
        QCOMPARE(label->font().family(), QStringLiteral("Arial"));
        QCOMPARE(label->font().pointSize(), pointSize);
        QCOMPARE(label->font().bold(), bold);
        QCOMPARE(label->alignment(), Qt::AlignCenter);
    }

    void contentOfTheLabels()
    {
        KOVAboutDialog dialog;
        QCOMPARE(dialog.btShowDetailInfo->text(), QStringLiteral("..."));
        QCOMPARE(dialog.btShowDetailInfo->toolTip(), QStringLiteral("Detailed Version Information"));
        QCOMPARE(dialog.btShowDetailInfo->contextMenuPolicy(), Qt::NoContextMenu);
        QVERIFY(dialog.pluginVersionLabel->text().isEmpty());
        QVERIFY(dialog.label_4->text().contains(YW3108_COMPANY_NAME));
        QVERIFY(dialog.label_5->text().contains("#46555f"));
        QVERIFY(dialog.label_5->text().contains("Verdana"));
        QVERIFY(dialog.label_5->text().contains("<a href="));
        QVERIFY(dialog.lbQwt->text().contains("Qwt"));
        QVERIFY(dialog.lbQwt->text().contains("<a href="));
        QVERIFY(!dialog.kovLogoLabel->autoFillBackground());
        // An exact match, line breaks included: the adjacent literals join into one string before
        // the comparison.
        QCOMPARE(dialog.kovLogoLabel->styleSheet(),
                 QStringLiteral("background-color: qlineargradient(spread:reflect, x1:0, y1:1, x2:0, y2:0, "
                                "stop:0 rgba(84, 84, 84, 0), stop:0.112994 #46555f, stop:0.881356 #46555f, "
                                "stop:1 rgba(255, 255, 255, 0));\npadding-top: 10px;\npadding-bottom: 10px;"));
        QCOMPARE(dialog.kovLogoLabel->alignment(), Qt::AlignCenter);
        QCOMPARE(dialog.closeButton->text(), QStringLiteral("Close"));
    }

    void closeButtonAccepts()
    {
        KOVAboutDialog dialog;
        // The dialog has to be visible first, or the final check that it is hidden would pass
        // without the click doing anything.
        dialog.show();
        // A spy counts only what is emitted after it is created, so it precedes the click.
        // Rejecting would hide the dialog too; the accepted signal tells the two apart.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QTest::mouseClick(dialog.closeButton, Qt::LeftButton);
        QCOMPARE(accepted.count(), 1);
        QVERIFY(!dialog.isVisible());
    }

    void buildInfoShownAndCopied()
    {
        // Set up before the click so that the message box is recorded here instead of waiting for
        // a user.
        ScriptedPrompts prompts;
        // A known old value proves that the text found later was put there by the click.
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        KOVAboutDialog dialog;
        QTest::mouseClick(dialog.btShowDetailInfo, Qt::LeftButton);

        // The repository macros must be string literals, as they are joined at compile time. The
        // clipboard gets line feeds where the box has <br>, and lacks the box's closing note about
        // copying.
        const QString plain = QStringLiteral("Parent/Main repository: \nHash: " YW3108_REPO_PARENT
                                             "  \n\nCommon repository: \nHash: " YW3108_REPO_COMMON
                                             "  \n\nProject repository: \nHash: " YW3108_REPO_PROJECT);
        QCOMPARE(QGuiApplication::clipboard()->text(), plain);

        // The count is checked before first(), which must not be called on an empty list; a failed
        // comparison leaves the test.
        QCOMPARE(prompts.messages.size(), 1);
        const KOVPrompts::Message &box = prompts.messages.first();
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.title, QStringLiteral("Build Info"));
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Close));
        QCOMPARE(box.text,
                 QStringLiteral("<b>Parent/Main repository:</b> <br>Hash: " YW3108_REPO_PARENT
                                "  <br><br><b>Common repository:</b> <br>Hash: " YW3108_REPO_COMMON
                                "  <br><br><b>Project repository:</b> <br>Hash: " YW3108_REPO_PROJECT
                                "  <br><br><small>This information has been copied to your clipboard</small>"));
    }
};

// Supplies main(), which creates the application object before any test runs; widgets and the
// clipboard need it.
QTEST_MAIN(tst_AboutDialog)
#include "tst_aboutdialog.moc"
