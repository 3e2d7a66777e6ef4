/*
 * Checks the analytics calls of SRSensorsHandler by reading back what the shared PNSensorsTracker
 * keeps: its in-memory event list and the log file it writes. Each slot calls one handler
 * function, then takes the newest event through lastEvent and checks its kind and properties. init
 * clears the tracker's list before every slot, so the newest event is always one the running slot
 * recorded. The first slot also checks which server URL each registration mode selects and that
 * the log file is closed to other users.
 */
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "PNSensorsTracker.h"
#include "SRSensorsHandler.h"
#include "TestHome.h"

class TestAnalytics : public QObject
{
    Q_OBJECT

private slots:
    // The tracker is one instance for the whole process, so without this an event from an earlier
    // slot would show up as the last one.
    void init() { PNSensorsTracker::sharedInstance()->clearEvents(); }
    void registersAndKeepsEventsLocally();
    void clickLeavesNilPropertiesUnset();
    void taskEvents();
    void shareResultIsInverseOfSuccess();
    void viewActivityLaunchOcpc();
};

static PNTrackedEvent lastEvent()
{
    const QList<PNTrackedEvent> events = PNSensorsTracker::sharedInstance()->events();
    // An empty list gives a default event, so a slot that recorded nothing fails on its
    // comparisons instead of calling last() on an empty list.
    return events.isEmpty() ? PNTrackedEvent() : events.last();
}

void TestAnalytics::registersAndKeepsEventsLocally()
{
    SRSensorsHandler::registerSensors(true);
    QCOMPARE(PNSensorsTracker::sharedInstance()->serverURL(), SA_SERVER_URL_DEBUG);
    QVERIFY(PNSensorsTracker::sharedInstance()->isLoggerEnabled());
    // This second registration is the one in force when trackLaunch runs, so the log line below
    // must name the release server.
    SRSensorsHandler::registerSensors(false);
    QCOMPARE(PNSensorsTracker::sharedInstance()->serverURL(), SA_SERVER_URL_RELEASE);
    QVERIFY(PNSensorsTracker::sharedInstance()->isLoggerEnabled());

    SRSensorsHandler::trackLaunch();
    QFile log(PNSensorsTracker::sharedInstance()->logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The log holds one JSON object per line; trimmed() drops the final newline so that last() is
    // the newest record and not an empty piece.
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    const QJsonObject line = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(line.value("kind").toString(), QStringLiteral("launch"));
    QCOMPARE(line.value("server").toString(), SA_SERVER_URL_RELEASE);
    QVERIFY(!(QFile::permissions(log.fileName()) & (QFileDevice::ReadOther | QFileDevice::WriteOther)));
}

void TestAnalytics::clickLeavesNilPropertiesUnset()
{
    // Null QVariants mean "not given". Those are left out of the properties, except the last
    // argument (the name), which stays as a key holding a null.
    SRSensorsHandler::base_trackClickWithAname("home", QVariant(), QVariant(), QVariant(), QVariant(), 3, QVariant(),
                                               QVariant());
    PNTrackedEvent e = lastEvent();
    QCOMPARE(e.kind, QStringLiteral("click"));
    QCOMPARE(e.properties.value("pn_aname").toString(), QStringLiteral("home"));
    for (const char *unset : {"pn_title", "pn_tab_index", "pn_tab_name", "pn_module", "pn_position"})
        QVERIFY2(!e.properties.contains(unset), unset);
    QCOMPARE(e.properties.value("pn_click_type").toUInt(), 3u);
    QVERIFY(e.properties.contains("pn_name"));
    QVERIFY(e.properties.value("pn_name").isNull());

    // With every argument given there are eight properties, and the tab index given as text "4"
    // reads back as the integer 4.
    SRSensorsHandler::base_trackClickWithAname("a", "t", "4", "tab", "m", 2, "pos", "n");
    e = lastEvent();
    QCOMPARE(e.properties.value("pn_tab_index").toInt(), 4);
    QCOMPARE(e.properties.size(), 8);

    // The short form fills in click type 1 and adds no tab, position or context entries.
    SRSensorsHandler::trackClickWithAname("a", "t", "m", "n");
    e = lastEvent();
    QCOMPARE(e.properties.value("pn_click_type").toUInt(), 1u);
    QVERIFY(!e.properties.contains("pn_tab_index"));
    QVERIFY(!e.properties.contains("pn_tab_name"));
    QVERIFY(!e.properties.contains("pn_position"));
    QVERIFY(e.context.isEmpty());
}

void TestAnalytics::taskEvents()
{
    // The elapsed time passed as text "2.5" reads back as the float 2.5, and the result defaults
    // to 0.
    SRSensorsHandler::trackTaskWithAname("a", "record", "2.5");
    PNTrackedEvent e = lastEvent();
    QCOMPARE(e.kind, QStringLiteral("task"));
    QCOMPARE(e.properties.value("pn_task_elapsed").toFloat(), 2.5f);
    QCOMPARE(e.properties.value("pn_task_result").toUInt(), 0u);

    SRSensorsHandler::base_trackTaskWithAname(QVariant(), "record", QVariant(), 7);
    e = lastEvent();
    QVERIFY(!e.properties.contains("pn_aname"));
    QVERIFY(!e.properties.contains("pn_task_elapsed"));
    QCOMPARE(e.properties.value("pn_task_result").toUInt(), 7u);

    // Starting a task adds no event; only ending it adds one, carrying the name and result but no
    // elapsed time.
    const int before = PNSensorsTracker::sharedInstance()->events().size();
    PNSensorsEventTask task = SRSensorsHandler::mainFunStartTaskName("export");
    QCOMPARE(PNSensorsTracker::sharedInstance()->events().size(), before);
    SRSensorsHandler::mainFunEndWithEventTask(task, 42);
    e = lastEvent();
    QCOMPARE(e.properties.value("pn_task_name").toString(), QStringLiteral("export"));
    QCOMPARE(e.properties.value("pn_task_result").toUInt(), 42u);
    QVERIFY(!e.properties.contains("pn_task_elapsed"));
}

void TestAnalytics::shareResultIsInverseOfSuccess()
{
    // pn_result is inverted: success true gives 0, false gives 1.
    SRSensorsHandler::trackShareWithAname("a", "mail", true);
    QCOMPARE(lastEvent().properties.value("pn_result").toInt(), 0);
    SRSensorsHandler::trackShareWithAname("a", "mail", false);
    QCOMPARE(lastEvent().properties.value("pn_result").toInt(), 1);
    QCOMPARE(lastEvent().properties.value("pn_channel").toString(), QStringLiteral("mail"));
}

void TestAnalytics::viewActivityLaunchOcpc()
{
    SRSensorsHandler::trackEventViewWithName("main");
    QCOMPARE(lastEvent().kind, QStringLiteral("view"));
    QCOMPARE(lastEvent().properties.value("pn_name").toString(), QStringLiteral("main"));
    SRSensorsHandler::trackActivity();
    QCOMPARE(lastEvent().kind, QStringLiteral("activity"));
    QCOMPARE(lastEvent().properties.value("pn_activity_type").toString(), SA_APPLE_APPSTORE);
    SRSensorsHandler::trackOcpcActivity();
    QCOMPARE(lastEvent().kind, QStringLiteral("ocpc"));
    QCOMPARE(lastEvent().properties.value("pn_ocpc_event").toInt(), 1);
}

SR_TEST_MAIN(TestAnalytics)
#include "test_analytics.moc"
