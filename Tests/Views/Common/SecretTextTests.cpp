// Test labels: ui
// Overwriting a shown secret where it stands: every copy sharing the buffer reads zeros afterwards, the
// characters a shortened text left behind its end are overwritten too, and text no one may write (a
// literal) is only let go.

#include "Support/FileEnvironment.h"
#include "Support/Views/OffscreenViewEnvironment.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "Kelvary/Platform/Crypto/SecretBytes.h"
#include "Kelvary/Views/Common/SecretText.h"

using namespace Kelvary;

namespace {

const auto* const secretTextViews = OndrelTest::addFileEnvironment(__FILE__, new TestSupport::OffscreenViewEnvironment);

bool allZero(const char16_t* begin, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i)
        if (begin[i] != 0) return false;
    return true;
}

} // namespace

TEST(SecretText, WipingOverwritesTheSharedBufferToItsCapacity)
{
    QString secret = QString::fromUtf8("hunter2 \u2603 and more");
    // As a field does when its end is deleted: the chopped characters stay behind the new end.
    secret.chop(9);
    ASSERT_EQ(secret, QString::fromUtf8("hunter2 \u2603"));
    const QString shared = secret;
    const char16_t* buffer = secret.data_ptr().data();
    const qsizetype capacity = secret.capacity() - secret.data_ptr().freeSpaceAtBegin();

    SecretText::wipe(secret);
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_TRUE(allZero(buffer, capacity)) << "the whole allocation, not only the shown characters";
    EXPECT_EQ(shared, QString(shared.size(), QChar(u'\0')));

    QString literal = QStringLiteral("not writable");
    SecretText::wipe(literal);
    EXPECT_TRUE(literal.isEmpty());
    EXPECT_EQ(QStringLiteral("not writable"), QString::fromUtf8("not writable"));
}

TEST(SecretText, WidgetsLetGoOfTheirTextOnlyAfterOverwritingIt)
{
    const SecretBytes bytes = SecretBytes::fromString("pässwörd");
    QLabel label;
    label.setText(SecretText::fromSecret(bytes));
    EXPECT_EQ(label.text(), QString::fromUtf8("pässwörd"));
    QString shown = label.text();
    SecretText::replace(label, QStringLiteral("••••"));
    EXPECT_EQ(label.text(), QStringLiteral("••••"));
    EXPECT_EQ(shown, QString(shown.size(), QChar(u'\0')));

    QLineEdit field;
    field.setEchoMode(QLineEdit::Password);
    QTest::keyClicks(&field, QStringLiteral("typed"));
    QString typed = field.text();
    SecretText::clear(field);
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_EQ(typed, QString(typed.size(), QChar(u'\0')));
}
