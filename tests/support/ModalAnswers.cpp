/*
 * Turns a modal dialog that no test expected into a test failure describing it. A global
 * GoogleTest environment installs the fallback answerer before the tests and clears it after them;
 * both failure functions get their text from DescribeDialog.
 */
#include "ModalAnswers.h"

#include <QLabel>

namespace korvane::test {

namespace {

// Enough of what a dialog says to recognise it.
constexpr qsizetype DescribedTextLength = 400;

// Before the first test: the answerer of last resort, under every test's own.
class TUnexpectedDialogsEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override { SetModalAnswerer(AnswerUnexpectedDialogs); }
    void TearDown() override { SetModalAnswerer({}); }
};

// GoogleTest takes ownership of the environment, so it must not be deleted here.
[[maybe_unused]] const ::testing::Environment* const GUnexpectedDialogs =
    ::testing::AddGlobalTestEnvironment(new TUnexpectedDialogsEnvironment);

} // namespace

QString DescribeDialog(const QDialog& ADialog)
{
    QStringList texts;
    // The search is recursive, so labels in nested widgets count too; simplified() folds line
    // breaks into spaces.
    for (const QLabel* label : ADialog.findChildren<QLabel*>())
        if (const QString text = label->text().simplified(); !text.isEmpty())
            texts << text;
    QString said = texts.join(QStringLiteral(" | "));
    // A 450-character text becomes 403: the first 400 and the dots.
    if (said.size() > DescribedTextLength)
        said = said.left(DescribedTextLength) + QStringLiteral("...");
    return QString::fromLatin1(ADialog.metaObject()->className()) + QStringLiteral(" \"") + ADialog.windowTitle()
           + QStringLiteral("\"") + (said.isEmpty() ? QString() : QStringLiteral(": ") + said);
}

void FailUnexpectedDialog(const QDialog& ADialog, const char* AExpected, const std::source_location& AWhere)
{
    // Reported at AWhere, so the failure points there and not at this helper; it is non-fatal, so
    // execution continues.
    ADD_FAILURE_AT(AWhere.file_name(), static_cast<int>(AWhere.line()))
        << "unexpected dialog " << DescribeDialog(ADialog).toStdString() << " (expected " << AExpected << ")";
}

void AnswerUnexpectedDialogs(QDialog& ADialog)
{
    ADD_FAILURE() << "unexpected dialog " << DescribeDialog(ADialog).toStdString()
                  << " (no answerer of the test was installed)";
}

} // namespace korvane::test
