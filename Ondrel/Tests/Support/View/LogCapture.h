#pragma once

// Collects the messages Qt's logging receives while it lives (header only), so a test can see what a
// component logged, in which category and at which level. Messages of other categories are passed on.

#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <cstring>
#include <string>
#include <vector>

namespace OndrelViewTest {

class LogCapture {
public:
    struct Entry {
        QtMsgType type;
        std::string category;
        QString message;
    };

    // Only messages of categories starting with `prefix` are kept.
    explicit LogCapture(std::string prefix = "tw.local.Kelvary.Ondrel") : prefix_(std::move(prefix)) {
        previousCapture_ = current();
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = previousCapture_;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<Entry>& entries() const { return entries_; }
    void clear() { entries_.clear(); }
    // Messages of `type` whose text contains `text`.
    int count(QtMsgType type, const QString& text = {}) const {
        int n = 0;
        for (const Entry& entry : entries_) n += entry.type == type && entry.message.contains(text);
        return n;
    }

private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        LogCapture* self = current();
        const char* category = context.category ? context.category : "";
        if (self && std::strncmp(category, self->prefix_.c_str(), self->prefix_.size()) == 0) {
            self->entries_.push_back(Entry{type, category, message});
            return;
        }
        if (self && self->previous_) self->previous_(type, context, message);
    }

    std::string prefix_;
    std::vector<Entry> entries_;
    LogCapture* previousCapture_ = nullptr;
    QtMessageHandler previous_ = nullptr;
};

} // namespace OndrelViewTest
