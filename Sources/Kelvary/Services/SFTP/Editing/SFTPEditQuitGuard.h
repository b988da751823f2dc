#pragma once

// Asked before the application quits: while edit works still hold changes the server may not have, or are in
// an active part of the upload cycle, the user chooses between going back and keeping the local copies
// (every bound work held paused, its editor left open). Quits that cannot ask (a termination signal, a
// logout without interaction) keep the copies without asking. One guard for the life of the process, on the
// GUI thread; the question itself is the caller's (an alert of the views).

#include <QObject>

#include <functional>
#include <string_view>

namespace Kelvary {

class SFTPExternalEditStore;

class SFTPEditQuitGuard : public QObject {
    Q_OBJECT

public:
    enum class Choice { back, keepCopiesAndQuit };
    using Question = std::function<Choice()>;

    static constexpr std::string_view messageText = "停止編輯回存並退出 Corvane？";
    static constexpr std::string_view informativeText =
        "尚有外部編輯工作或未確認回存的變更。退出會停止自動回存，本機副本會保留；重新開啟後需連線到原主機，再選擇恢復回存。編輯器不會被關閉。";
    static constexpr std::string_view backButton = "返回";
    static constexpr std::string_view keepCopiesButton = "保留副本並退出";

    // Without a store, the process-wide one.
    explicit SFTPEditQuitGuard(Question ask, SFTPExternalEditStore* store = nullptr, QObject* parent = nullptr);

    // The terminate question: true when the application may quit now. Asks only when the works need it;
    // "going back" changes nothing. Once the works are held for a quit, every later question answers true:
    // the works held paused may still hold unsent changes, and the quit must not ask twice.
    bool shouldTerminate();
    // Holds the works as "keeping the copies" does and ends the event loop with status 0, so that every
    // clean-up at exit runs.
    void quitWithoutAsking();

    bool isQuitting() const { return quitting_; }

private:
    SFTPExternalEditStore& store();

    Question ask_;
    SFTPExternalEditStore* store_;
    bool quitting_ = false;
};

} // namespace Kelvary
