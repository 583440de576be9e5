/*
 * Checks the image loader, the text measuring helpers, the registered app font and the label memo
 * against real Qt objects. Expected text sizes come from QFontMetricsF with the same font, and
 * expected line positions from the label's own height, so those results do not depend on which
 * fonts a machine has. The font check does depend on RegisterAppFonts having run first.
 */
#include "aAppStyles.h"
#include "uControlUtils.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

TEST(BitmapHelper, LoadsCarriedImagesAndRaisesForMissingOnes)
{
    for (const char* name : {"QvlLogo", "iconWarning", "iconError", "iconInfo", "iconQuestion", "iconOk",
                             "BalloonWarn", "BalloonQuestion"}) {
        QPixmap bitmap;
        TBitmapHelper::LoadFromResource(bitmap, QLatin1String(name));
        EXPECT_FALSE(bitmap.isNull()) << name;
    }
    QPixmap sized;
    TBitmapHelper::LoadFromResource(sized, "QvlLogo", QSize(40, 40));
    // The device-independent size divides out the pixel ratio, so the check holds for a high-DPI
    // pixmap that carries more than 40 x 40 real pixels.
    EXPECT_EQ(sized.deviceIndependentSize().toSize(), QSize(40, 40));

    // Starts as a non-null bitmap, so a null one after the throw proves that the loader changed
    // it.
    QPixmap bitmap(10, 10);
    EXPECT_THROW(TBitmapHelper::LoadFromResource(bitmap, "NoSuchImage"), EResNotFound);
    EXPECT_TRUE(bitmap.isNull());   // emptied first
    EXPECT_FALSE(TBitmapHelper::HasResource("NoSuchImage"));
}

TEST(ControlUtils, MeasuresTextOnOneLine)
{
    QFont font = QApplication::font();
    font.setPixelSize(20);
    const QFontMetricsF metrics(font);
    const QSizeF size = MeasureText("Hello world, one line", font);
    EXPECT_DOUBLE_EQ(size.width(), metrics.horizontalAdvance("Hello world, one line"));
    EXPECT_DOUBLE_EQ(size.height(), metrics.height());

    QLabel label("Some caption");
    label.setFont(font);
    EXPECT_DOUBLE_EQ(GetTextWidth(label), metrics.horizontalAdvance("Some caption"));
    QPushButton button("Go");
    button.setFont(font);
    EXPECT_DOUBLE_EQ(GetTextWidth(button), metrics.horizontalAdvance("Go"));
}

TEST(ControlUtils, RegistersTheCarriedFontAsBebas)
{
    RegisterAppFonts();
    // QFontInfo reports the font Qt really picked, not the one asked for, so a failed registration
    // shows up here as another family.
    const QFontInfo bebas(QFont(AppFontFamily, 20));
    EXPECT_TRUE(bebas.family().contains("Bebas", Qt::CaseInsensitive)) << bebas.family().toStdString();
    // Families the windows name that Linux lacks fall back to installed ones.
    const QFontInfo tahoma(QFont("Tahoma", 12));
    EXPECT_TRUE(QFontDatabase::families().contains(tahoma.family())) << tahoma.family().toStdString();
}

TEST(LabelMemo, StacksPlainTextLinesFillingItsParent)
{
    QWidget parent;
    parent.resize(300, 200);
    parent.show();
    auto* memo = new TLabelMemo(&parent);
    EXPECT_EQ(memo->geometry(), parent.rect());
    EXPECT_EQ(memo->Font().pixelSize(), 11);
    EXPECT_EQ(memo->TextColor(), QColor(0, 0, 0));

    memo->AddStrings({"first", "<b>second</b> & third", "fourth"});
    ASSERT_EQ(memo->Count(), 3);
    for (int n = 0; n < 3; ++n) {
        const QLabel* line = memo->Line(n);
        EXPECT_EQ(line->x(), 4);
        // Lines overlap by one pixel below a top margin of 3: with labels 14 high the tops are 3,
        // 16 and 29.
        EXPECT_EQ(line->y(), 3 + n * (line->height() - 1));
        EXPECT_EQ(line->textFormat(), Qt::PlainText);
        EXPECT_FALSE(line->wordWrap());
    }
    EXPECT_EQ(memo->Line(1)->text(), "<b>second</b> & third");

    // The parent is already shown, so its resize event is delivered at once and the memo must have
    // followed before the next line.
    parent.resize(500, 260);
    EXPECT_EQ(memo->geometry(), parent.rect());
}

TEST(LabelMemo, TextColourAppliesToLaterLinesAndClearEmpties)
{
    QWidget parent;
    new QVBoxLayout(&parent);
    auto* memo = new TLabelMemo(&parent);
    EXPECT_EQ(memo->parentWidget(), &parent);
    memo->Add("black");
    // Changed between two Add calls: the line that already exists must keep its black, and the
    // next one takes the new colour.
    memo->SetTextColor(QColor("#EAD200"));
    memo->Add("yellow");
    parent.show();
    EXPECT_EQ(memo->Line(0)->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    EXPECT_EQ(memo->Line(1)->palette().color(QPalette::WindowText), QColor("#EAD200"));
    memo->Clear();
    EXPECT_EQ(memo->Count(), 0);
    // A line added after Clear must start at the top margin again, not below the lines that were
    // removed.
    memo->Add("again");
    EXPECT_EQ(memo->Line(0)->y(), 3);
}
