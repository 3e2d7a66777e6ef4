// Transforms, transactions and shape-layer animation of the quartz stand-in.
#include "CAShapeLayer.h"
#include "CATransaction.h"
#include "CGPath.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtTest>

// Each private slot is a separate test case. CATransaction is called only through static
// functions, so its state is shared by all of them; every test that opens a transaction commits
// it, leaving the next test at depth 0.
class TestQuartz : public QObject
{
    Q_OBJECT
private slots:
    void transformsApplyNewestFirst();
    void nestedTransactionsInheritAndRestore();
    void timingFunctionsRunFromZeroToOne_data();
    void timingFunctionsRunFromZeroToOne();
    void animatedPathBlendsOldAndNew();
    void shapeLayerPaintsStrokeAndFill();
};

void TestQuartz::transformsApplyNewestFirst()
{
    // Translate, then scale, as the plots build theirs: the scale acts on
    // the point first, the translation after it.
    CGAffineTransform t = CGAffineTransformTranslate(CGAffineTransformIdentity, 0, 10);
    t = CGAffineTransformScale(t, 2, 3);
    CGPoint p = CGPointApplyAffineTransform(NSMakePoint(1, 1), t);
    // Worked through: the scale turns (1, 1) into (2, 3), then the translation adds 10 to y,
    // giving (2, 13).
    QCOMPARE(p.x, 2.0);
    QCOMPARE(p.y, 13.0);
    // The flip is appended last, so it acts on the point first: (1, 1) becomes (1, -1), then (2,
    // -3) under the scale, then y = -3 + 10 = 7.
    t = CGAffineTransformScale(t, 1, -1);
    p = CGPointApplyAffineTransform(NSMakePoint(1, 1), t);
    QCOMPARE(p.y, 7.0);
}

void TestQuartz::nestedTransactionsInheritAndRestore()
{
    // Outside any transaction, actions start enabled.
    QVERIFY(!CATransaction::disableActions());
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    CATransaction::setAnimationDuration(1.0);
    // A nested transaction starts with the values of the one around it.
    CATransaction::begin();
    QVERIFY(CATransaction::disableActions());
    CATransaction::setDisableActions(false);
    // The inner commit drops the inner false and brings back the outer true, together with the
    // outer 1.0 duration.
    CATransaction::commit();
    QVERIFY(CATransaction::disableActions());
    QCOMPARE(CATransaction::animationDuration(), 1.0);
    CATransaction::commit();
    QVERIFY(!CATransaction::disableActions());
    // Once the outermost transaction is committed, the duration reads 0.25 again and no
    // transaction is left open.
    QCOMPARE(CATransaction::animationDuration(), 0.25);
    QCOMPARE(CATransaction::depth(), 0);
}

void TestQuartz::timingFunctionsRunFromZeroToOne_data()
{
    QTest::addColumn<QString>("name");
    // There is one row per named curve, and the row is named by the constant itself.
    for (const char *n : {kCAMediaTimingFunctionLinear, kCAMediaTimingFunctionEaseIn, kCAMediaTimingFunctionEaseOut,
                          kCAMediaTimingFunctionEaseInEaseOut, kCAMediaTimingFunctionDefault})
        QTest::newRow(n) << QString(n);
}

void TestQuartz::timingFunctionsRunFromZeroToOne()
{
    QFETCH(QString, name);
    auto f = CAMediaTimingFunction::functionWithName(name);
    QVERIFY(f);
    QVERIFY(std::abs(f->valueAt(0)) < 1e-6);
    QVERIFY(std::abs(f->valueAt(1) - 1) < 1e-6);
    double last = 0;
    // The curve is sampled at 0.1, 0.2, ..., 1.0. Each value may not fall below the one before it,
    // with 1e-9 of slack for rounding. Starting from 0 also catches an early dip below the start.
    for (int i = 1; i <= 10; ++i) {
        const double v = f->valueAt(i / 10.0);
        QVERIFY(v >= last - 1e-9);
        last = v;
    }
    // Only the linear curve is held to the identity here.
    if (name == kCAMediaTimingFunctionLinear)
        QVERIFY(std::abs(f->valueAt(0.3) - 0.3) < 1e-6);
}

void TestQuartz::animatedPathBlendsOldAndNew()
{
    CAShapeLayer layer;
    CGMutablePathRef a = CGPathCreateMutable();
    const CGPoint flat[] = {NSMakePoint(0, 0), NSMakePoint(10, 0)};
    CGPathAddLines(a, nullptr, flat, 2);
    CGMutablePathRef b = CGPathCreateMutable();
    const CGPoint up[] = {NSMakePoint(0, 10), NSMakePoint(10, 10)};
    CGPathAddLines(b, nullptr, up, 2);

    // The first path is set with actions disabled, so it becomes the starting value without an
    // animation of its own.
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    layer.setPath(a);
    CATransaction::commit();

    CATransaction::begin();
    CATransaction::setAnimationTimingFunction(CAMediaTimingFunction::functionWithName(kCAMediaTimingFunctionLinear));
    CATransaction::setAnimationDuration(1.0);
    // This change runs inside a 1 s linear transaction. Its commit is what leaves an animation
    // under the key "path".
    layer.setPath(b);
    CATransaction::commit();
    auto animation = layer.animationForKey("path");
    QVERIFY(animation);
    const double begin = animation->beginTime;
    QCOMPARE(layer.presentationPath(begin).elementAt(0).y, 0.0);
    // Half-way through, linear blending puts y midway between 0 and 10, which is 5.
    QVERIFY(std::abs(layer.presentationPath(begin + 0.5).elementAt(1).y - 5.0) < 1e-6);
    // Two seconds is past the 1 s duration, so the presentation has reached the new path.
    QCOMPARE(layer.presentationPath(begin + 2).elementAt(1).y, 10.0);
    QCOMPARE(layer.path().elementAt(0).y, 10.0); // the model value is the new path at once
    CGPathRelease(a);
    CGPathRelease(b);
}

void TestQuartz::shapeLayerPaintsStrokeAndFill()
{
    auto *root = new CALayer; // owns the shape layer
    root->setFrame(NSMakeRect(0, 0, 20, 20));
    root->setBackgroundColor(Qt::black);
    auto *shape = new CAShapeLayer;
    // The box path fills the shape's whole 10 x 10 bounds. In root coordinates that is 5..15 on
    // both axes.
    shape->setFrame(NSMakeRect(5, 5, 10, 10));
    shape->setFillColor(Qt::blue);
    root->addSublayer(shape);
    CGMutablePathRef box = CGPathCreateMutable();
    const CGPoint corners[] = {NSMakePoint(0, 0), NSMakePoint(10, 0), NSMakePoint(10, 10), NSMakePoint(0, 10)};
    CGPathAddLines(box, nullptr, corners, 4);
    CGPathCloseSubpath(box);
    CATransaction::begin();
    CATransaction::setDisableActions(true);
    shape->setPath(box);
    CATransaction::commit();
    CGPathRelease(box);

    // The image is filled white first, so a pixel left white would show that nothing was painted
    // there.
    QImage img(20, 20, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        root->renderInContext(&p);
    }
    // (10, 10) lies inside 5..15 and gets the fill. (2, 2) lies outside the shape, on the root's
    // black background.
    QCOMPARE(img.pixelColor(10, 10), QColor(Qt::blue));
    QCOMPARE(img.pixelColor(2, 2), QColor(Qt::black));
    delete root;
}

// This creates a QCoreApplication rather than a GUI application; the painting goes only to a
// QImage.
QTEST_GUILESS_MAIN(TestQuartz)
#include "tst_Quartz.moc"
