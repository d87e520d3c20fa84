/*
 * Reads date and time texts with a cursor that moves left to right over the text. The small
 * readers check the shape and fill a Fields, and `to_ms` then checks the calendar and clock ranges
 * and does the arithmetic. Each accepted form is tried with a fresh cursor and fresh fields, so a
 * failed attempt leaves nothing behind for the next. Parts a form leaves out keep their zeros,
 * which mean midnight and UTC.
 */
#include "base/time_text.hpp"

#include <chrono>
#include <cstdint>

namespace gw {

namespace {

// Reads fixed-width digits; the cursor moves past them only on success.
class Cursor {
  public:
    explicit Cursor(std::string_view text) : text_(text) {}

    std::optional<int> digits(int width) {
        // Checked before reading, so a text that ends early gives none rather than an access past
        // its end.
        if (pos_ + width > text_.size()) return std::nullopt;
        int value = 0;
        for (int i = 0; i < width; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += width;
        return value;
    }
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool take_any(std::string_view set) {
        if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
            ++pos_;
            return true;
        }
        return false;
    }
    // The milliseconds of an optional fraction (".123456" -> 123); more digits are read and
    // dropped.
    std::optional<int> fraction_ms() {
        // No point means no fraction, which is a valid 0; a point without digits after it gives
        // none.
        if (!take('.')) return 0;
        const std::size_t start = pos_;
        int ms = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            if (pos_ - start < 3) ms = ms * 10 + (text_[pos_] - '0');
            ++pos_;
        }
        const std::size_t count = pos_ - start;
        if (count == 0) return std::nullopt;
        // Pads a short fraction to milliseconds: ".5" has one digit, so 5 becomes 50 and then 500.
        for (std::size_t i = count; i < 3; ++i)
            ms *= 10;
        return ms;
    }
    bool at_end() const { return pos_ == text_.size(); }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
    int offset_minutes = 0;
};

// Checks digits and dashes only; a month 13 passes here and is refused in `to_ms`.
bool read_date(Cursor& in, Fields& f) {
    const auto y = in.digits(4);
    if (!y || !in.take('-')) return false;
    const auto m = in.digits(2);
    if (!m || !in.take('-')) return false;
    const auto d = in.digits(2);
    if (!d) return false;
    f.year = *y, f.month = *m, f.day = *d;
    return true;
}

bool read_hour_minute(Cursor& in, Fields& f) {
    const auto h = in.digits(2);
    if (!h || !in.take(':')) return false;
    const auto mi = in.digits(2);
    if (!mi) return false;
    f.hour = *h, f.minute = *mi;
    return true;
}

bool read_seconds(Cursor& in, Fields& f) {
    if (!in.take(':')) return false;
    const auto s = in.digits(2);
    if (!s) return false;
    const auto ms = in.fraction_ms();
    if (!ms) return false;
    f.second = *s, f.ms = *ms;
    return true;
}

bool read_offset(Cursor& in, Fields& f) {
    if (in.take_any("Zz")) return true;
    int sign = 0;
    if (in.take('+'))
        sign = 1;
    else if (in.take('-'))
        sign = -1;
    else
        return false;
    const auto h = in.digits(2);
    if (!h || !in.take(':')) return false;
    const auto m = in.digits(2);
    // Checked here because `to_ms` sees only the combined minutes, where an hour and minute out of
    // range no longer show.
    if (!m || *h > 23 || *m > 59) return false;
    // The sign covers the minutes too: "-05:30" gives -(5 * 60 + 30) = -330.
    f.offset_minutes = sign * (*h * 60 + *m);
    return true;
}

std::optional<double> to_ms(const Fields& f) {
    using namespace std::chrono;
    const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)},
                              day{static_cast<unsigned>(f.day)}};
    // `date.ok()` knows month lengths and leap years, so February 30 gives none. Second 60 is let
    // through for leap seconds and counts as the first second of the next minute.
    if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
    const std::int64_t days = sys_days{date}.time_since_epoch().count();
    // The offset is subtracted because local time runs ahead of UTC by it: 03:04:05 at +02:00 is
    // 01:04:05 UTC.
    const std::int64_t secs = days * 86400 + f.hour * 3600 + f.minute * 60 + f.second -
                              std::int64_t{f.offset_minutes} * 60;
    // Milliseconds are added forwards even before the epoch: 1969-12-31T23:59:59.500 has -1
    // seconds, giving -1000 + 500 = -500.
    return static_cast<double>(secs * 1000 + f.ms);
}

// "%Y-%m-%dT%H:%M:%S" with an optional fraction, or "%Y-%m-%dT%H:%M", as UTC.
std::optional<double> parse_naive_date_time(std::string_view text) {
    Cursor in(text);
    Fields f;
    if (!read_date(in, f) || !in.take('T') || !read_hour_minute(in, f)) return std::nullopt;
    // The text may end after the minutes; anything that follows must be whole seconds, so a
    // trailing ":" fails.
    if (!in.at_end() && !read_seconds(in, f)) return std::nullopt;
    return in.at_end() ? to_ms(f) : std::nullopt;
}

std::optional<double> parse_date(std::string_view text) {
    Cursor in(text);
    Fields f;
    if (!read_date(in, f) || !in.at_end()) return std::nullopt;
    return to_ms(f);
}

}  // namespace

std::optional<double> rfc3339_ms(std::string_view text) {
    Cursor in(text);
    Fields f;
    // The order of the calls is the order of the text, and the first that fails ends the reading.
    // Seconds and offset are both required here.
    if (!read_date(in, f) || !in.take_any("Tt ") || !read_hour_minute(in, f) ||
        !read_seconds(in, f) || !read_offset(in, f) || !in.at_end())
        return std::nullopt;
    return to_ms(f);
}

std::optional<double> parse_time_ms(std::string_view text) {
    // The forms don't overlap: this one demands an offset, the next allows none, and the last ends
    // after the day.
    if (auto ms = rfc3339_ms(text)) return ms;
    if (auto ms = parse_naive_date_time(text)) return ms;
    return parse_date(text);
}

}  // namespace gw
