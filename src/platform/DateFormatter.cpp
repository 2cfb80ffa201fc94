/*
 * Splits the pattern once, at construction, into a list of field and literal tokens, then walks
 * that list both to write a date and to read one. Writing turns the date into calendar components
 * in the formatter's zone and appends each field's text in pattern order. Reading moves a Scanner
 * over the input, fills a Parsed record field by field, checks ranges and fills defaults, and
 * hands the result to Calendar::date with the parsed offset or the formatter's zone. The HTTP
 * helpers reuse fixed-pattern formatters, while RFC 3339 is read by a separate fixed-width
 * scanner.
 */
#include "DateFormatter.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "Calendar.h"
#include "Error.h"

namespace platform {

namespace {

using Token = DateFormatter::Token;

// Indexed by month minus one, and scanName returns that index, so the order must stay January
// first.
constexpr std::array<std::string_view, 12> kMonthNames = {"January", "February", "March",     "April",
                                                          "May",     "June",     "July",      "August",
                                                          "September", "October", "November", "December"};
// Indexed by weekday minus one, so a component weekday of 1 is Sunday.
constexpr std::array<std::string_view, 7> kWeekdayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                           "Thursday", "Friday", "Saturday"};
// The only letters tokenize accepts; any other ASCII letter in a pattern makes the constructor
// throw.
constexpr std::string_view kSupportedLetters = "yMdDEahHkKmsSZzXx";

// Plain ASCII comparisons that do not consult the C locale.
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Fields read as a run of digits. Parsing asks this of the following token to decide whether the
// current number must stop at its pattern width; a month counts only as "M" or "MM", since longer
// forms are names.
bool isNumericField(const Token& t) {
    switch (t.letter) {
        case 'y': case 'd': case 'D': case 'h': case 'H': case 'k': case 'K': case 'm': case 's': case 'S':
            return true;
        case 'M':
            return t.count <= 2;
        default:
            return false;
    }
}

[[noreturn]] void badPattern(std::string_view pattern, std::string_view why) {
    throw Exception("DateFormatterException", fmt::format("Date pattern \"{}\": {}", pattern, why));
}

// Each run of one repeated letter becomes a field with its count; every other character, quoted
// text included, goes into literal tokens. Adjacent literal pieces merge, so "'at' " gives the
// single literal "at ".
std::vector<Token> tokenize(std::string_view pattern) {
    std::vector<Token> tokens;
    // A new literal token starts only when the last token is a field; otherwise the current
    // literal grows.
    auto appendLiteral = [&tokens](char c) {
        if (tokens.empty() || tokens.back().letter != 0) tokens.push_back(Token{});
        tokens.back().literal += c;
    };
    for (std::size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '\'') {
            // Two quotes outside quoted text are one literal quote: "h''" writes a quote after the
            // hour.
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                appendLiteral('\'');
                i += 2;
                continue;
            }
            // Scans to the closing quote; a doubled quote inside writes one quote, so "'o''clock'"
            // yields o'clock.
            std::size_t j = i + 1;
            for (;;) {
                if (j >= pattern.size()) badPattern(pattern, "unterminated quote");
                if (pattern[j] == '\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                        appendLiteral('\'');
                        j += 2;
                        continue;
                    }
                    break;
                }
                appendLiteral(pattern[j]);
                ++j;
            }
            i = j + 1;
        } else if (isLetter(c)) {
            if (kSupportedLetters.find(c) == std::string_view::npos) {
                badPattern(pattern, fmt::format("unsupported letter '{}'", c));
            }
            // A run of one letter is one field: "yyyy" gives count 4, while "yyMM" gives two
            // fields of count 2.
            std::size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
            tokens.push_back(Token{c, static_cast<int>(j - i), {}});
            i = j;
        } else {
            appendLiteral(c);
            ++i;
        }
    }
    return tokens;
}

// Pads to width digits after any minus sign: padded(-5, 3) gives "-005". A width smaller than the
// number does not cut it, so padded(1994, 2) stays "1994".
std::string padded(std::int64_t value, int width) {
    if (value < 0) return "-" + padded(-value, width);
    return fmt::format("{:0{}}", value, width);
}

// "+0100" (basic) or "+01:00" (extended); hours only when short and the
// minutes are zero.
std::string offsetText(int offset, bool extended, bool hoursOnlyIfWhole) {
    // Works on the magnitude so the sign is written once: -5400 gives hours 1 and minutes 30,
    // hence "-0130" or "-01:30". Leftover seconds of the offset are dropped.
    char sign = offset < 0 ? '-' : '+';
    int magnitude = std::abs(offset);
    int hours = magnitude / 3600;
    int minutes = magnitude / 60 % 60;
    // With hoursOnlyIfWhole, 3600 gives "+01", while 5400 falls through to the full form.
    if (hoursOnlyIfWhole && minutes == 0) return fmt::format("{}{:02}", sign, hours);
    return extended ? fmt::format("{}{:02}:{:02}", sign, hours, minutes)
                    : fmt::format("{}{:02}{:02}", sign, hours, minutes);
}

// Digits of the fraction of a second, truncated. The fraction is first
// rounded to whole microseconds so that 0.123 stored as 0.12299999 still
// writes 123.
std::string fractionDigits(double fraction, int count) {
    auto micros = static_cast<std::int64_t>(std::llround(fraction * 1e6));
    // Rounding can reach a whole second: 0.9999997 rounds to 1000000 micros. Clamping to 999999
    // keeps the output at six digits without a carry into the second.
    if (micros >= 1000000) micros = 999999;
    std::string six = fmt::format("{:06}", micros);
    // Beyond six digits the extra places are zeros, since precision stops at microseconds: count 8
    // with 0.5 gives "50000000".
    if (count <= 6) return six.substr(0, static_cast<std::size_t>(count));
    return six + std::string(static_cast<std::size_t>(count - 6), '0');
}

// Appends one field from components computed once per date; date and zone are needed only by the
// "z" abbreviation.
void formatField(std::string& out, const Token& t, const DateComponents& c, Date date, const TimeZone& zone) {
    int n = t.count;
    switch (t.letter) {
        case 'y':
            // "yy" keeps the last two digits even for a negative year: -5 % 100 is -5, plus 100
            // then mod 100 gives 95.
            out += n == 2 ? padded(((c.year % 100) + 100) % 100, 2) : padded(c.year, n);
            break;
        case 'M':
            // Five or more letters write the initial, four the full name, three the first three
            // letters, and one or two the number.
            if (n >= 5) out += kMonthNames[c.month - 1].substr(0, 1);
            else if (n == 4) out += kMonthNames[c.month - 1];
            else if (n == 3) out += kMonthNames[c.month - 1].substr(0, 3);
            else out += padded(c.month, n);
            break;
        case 'd': out += padded(c.day, n); break;
        case 'D': out += padded(c.dayOfYear, n); break;
        case 'E':
            // As for months, except that one to three letters all write the three-letter name.
            if (n >= 5) out += kWeekdayNames[c.weekday - 1].substr(0, 1);
            else if (n == 4) out += kWeekdayNames[c.weekday - 1];
            else out += kWeekdayNames[c.weekday - 1].substr(0, 3);
            break;
        case 'a': out += c.hour < 12 ? "AM" : "PM"; break;
        case 'H': out += padded(c.hour, n); break;
        // "h" maps hours 0 and 12 to 12 and 13 to 1; "k" maps 0 to 24; "K" keeps 0-11.
        case 'h': out += padded(c.hour % 12 == 0 ? 12 : c.hour % 12, n); break;
        case 'k': out += padded(c.hour == 0 ? 24 : c.hour, n); break;
        case 'K': out += padded(c.hour % 12, n); break;
        case 'm': out += padded(c.minute, n); break;
        case 's': out += padded(c.second, n); break;
        case 'S': out += fractionDigits(c.fraction, n); break;
        case 'Z':
            // Up to three letters write the basic form; four write "GMT" plus the extended form;
            // five or more write "Z" for a zero offset.
            if (n <= 3) out += offsetText(c.offsetSeconds, false, false);
            else if (n == 4) out += c.offsetSeconds == 0 ? "GMT" : "GMT" + offsetText(c.offsetSeconds, true, false);
            else out += c.offsetSeconds == 0 ? "Z" : offsetText(c.offsetSeconds, true, false);
            break;
        case 'X':
        case 'x':
            // Only "X" writes Z for a zero offset. One letter writes hours alone when minutes are
            // zero; two or four letters write the basic form; three or five and more write the
            // extended form.
            if (t.letter == 'X' && c.offsetSeconds == 0) out += 'Z';
            else if (n == 1) out += offsetText(c.offsetSeconds, false, true);
            else out += offsetText(c.offsetSeconds, n >= 3 && n != 4, false);
            break;
        case 'z':
            // Up to three letters write the zone's abbreviation valid at this date; more write the
            // same GMT form as "ZZZZ".
            out += n <= 3 ? zone.abbreviationAt(date)
                          : (c.offsetSeconds == 0 ? "GMT" : "GMT" + offsetText(c.offsetSeconds, true, false));
            break;
        default:
            break;
    }
}

// ---- parsing ----

struct Scanner {
    // The input and the index of the next unread character. word() leaves pos unchanged when it
    // does not match, which lets scanName and scanZone try one candidate after another.
    std::string_view text;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    // Answers '\0' at the end, so callers can compare one character without checking atEnd first.
    char peek() const { return atEnd() ? '\0' : text[pos]; }

    // Reads at most maxDigits digits as a decimal value and answers nullopt without moving when
    // none are present. On "0612" with maxDigits 2 it answers 6 and leaves pos at "12". digitCount
    // lets callers demand an exact width.
    std::optional<std::int64_t> number(std::size_t maxDigits, std::size_t* digitCount = nullptr) {
        std::size_t start = pos;
        std::int64_t value = 0;
        while (!atEnd() && isDigit(text[pos]) && pos - start < maxDigits) {
            value = value * 10 + (text[pos] - '0');
            ++pos;
        }
        if (pos == start) return std::nullopt;
        if (digitCount) *digitCount = pos - start;
        return value;
    }

    // A run of at most limit digits read as the fraction after a decimal
    // point ("25" -> 0.25); digits beyond the 15th are read but ignored.
    std::optional<double> fraction(std::size_t limit) {
        std::size_t start = pos;
        std::int64_t value = 0;
        double scale = 1;
        while (!atEnd() && isDigit(text[pos]) && pos - start < limit) {
            // Value and scale grow together, so "25" gives 25/100. Stopping at 15 digits keeps the
            // value below 2^53 and exact in a double.
            if (pos - start < 15) {
                value = value * 10 + (text[pos] - '0');
                scale *= 10;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
        return static_cast<double>(value) / scale;
    }

    // Consumes word when the text continues with it, case ignored.
    bool word(std::string_view w) {
        // The length check comes first so the loop never reads past the text.
        if (text.size() - pos < w.size()) return false;
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (lower(text[pos + i]) != lower(w[i])) return false;
        }
        pos += w.size();
        return true;
    }
};

// Index of the name that the text continues with (full names first).
template <std::size_t N>
std::optional<int> scanName(Scanner& s, const std::array<std::string_view, N>& names) {
    // Full names are tried before abbreviations, so "June" is read whole rather than as "Jun" with
    // an "e" left over.
    for (std::size_t i = 0; i < N; ++i) {
        if (s.word(names[i])) return static_cast<int>(i);
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (s.word(names[i].substr(0, 3))) return static_cast<int>(i);
    }
    return std::nullopt;
}

// "+HH", "+HHMM", "+HH:MM" (also "+H" after GMT).
std::optional<int> scanOffset(Scanner& s) {
    // Sign is required. "+0530" reads two hour digits, then two minute digits, giving 19800; "+5"
    // reads one hour digit and no minutes, giving 18000.
    char sign = s.peek();
    if (sign != '+' && sign != '-') return std::nullopt;
    ++s.pos;
    std::size_t digits = 0;
    auto hours = s.number(2, &digits);
    if (!hours) return std::nullopt;
    std::int64_t minutes = 0;
    if (s.peek() == ':') {
        ++s.pos;
        std::size_t minuteDigits = 0;
        auto m = s.number(2, &minuteDigits);
        if (!m || minuteDigits != 2) return std::nullopt;
        minutes = *m;
    } else if (digits == 2 && isDigit(s.peek())) {
        std::size_t minuteDigits = 0;
        auto m = s.number(2, &minuteDigits);
        if (!m || minuteDigits != 2) return std::nullopt;
        minutes = *m;
    }
    if (*hours > 23 || minutes > 59) return std::nullopt;
    int offset = static_cast<int>(*hours * 3600 + minutes * 60);
    return sign == '-' ? -offset : offset;
}

// Answers seconds east of UTC, trying named UTC forms, then Z, then the US names, then a bare
// offset.
std::optional<int> scanZone(Scanner& s) {
    struct Named {
        std::string_view name;
        int hours;
    };
    static constexpr Named kNamed[] = {{"EST", -5}, {"EDT", -4}, {"CST", -6}, {"CDT", -5},
                                       {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    // "UTC" is tried before "UT" so that its "C" is not left unread.
    if (s.word("GMT") || s.word("UTC") || s.word("UT")) {
        if (s.peek() == '+' || s.peek() == '-') return scanOffset(s);
        return 0;
    }
    if (s.peek() == 'Z' || s.peek() == 'z') {
        ++s.pos;
        return 0;
    }
    for (const auto& named : kNamed) {
        // A US name maps to whole hours: PDT gives -7 * 3600 = -25200.
        if (s.word(named.name)) return named.hours * 3600;
    }
    return scanOffset(s);
}

// Values seen so far; date() fills unset ones with defaults. 12-hour and 24-hour values are kept
// apart because the AM/PM field may come after the hour, as in "h:mm a".
struct Parsed {
    std::optional<std::int64_t> year, month, day, dayOfYear, hour24, hour12, minute, second;
    std::optional<bool> pm;
    double fraction = 0;
    std::optional<int> offset;
};

bool parseField(Scanner& s, const Token& t, bool nextIsNumeric, Parsed& p, int twoDigitYearStart) {
    // A number directly followed by another number field reads at most its pattern width, so
    // "yyyyMMdd" splits "19941106" into 1994, 11 and 06; otherwise up to 10 digits.
    std::size_t maxDigits = nextIsNumeric ? static_cast<std::size_t>(t.count) : 10;
    std::size_t digits = 0;
    switch (t.letter) {
        case 'y': {
            auto v = s.number(maxDigits, &digits);
            if (!v) return false;
            // With start 1946, "94" gives 1900 + 94 = 1994, which stays; "05" gives 1905, below
            // the start, so it becomes 2005. Any other digit count is taken as the year itself.
            if (t.count == 2 && digits == 2) {
                std::int64_t year = twoDigitYearStart / 100 * 100 + *v;
                if (year < twoDigitYearStart) year += 100;
                p.year = year;
            } else {
                p.year = *v;
            }
            return true;
        }
        case 'M':
            if (t.count >= 3) {
                auto index = scanName(s, kMonthNames);
                if (!index) return false;
                p.month = *index + 1;
                return true;
            }
            p.month = s.number(maxDigits);
            return p.month.has_value();
        case 'd': p.day = s.number(maxDigits); return p.day.has_value();
        case 'D': p.dayOfYear = s.number(maxDigits); return p.dayOfYear.has_value();
        // The weekday must be present and valid but its value is discarded.
        case 'E': return scanName(s, kWeekdayNames).has_value();
        case 'a':
            if (s.word("AM")) p.pm = false;
            else if (s.word("PM")) p.pm = true;
            else return false;
            return true;
        case 'H': p.hour24 = s.number(maxDigits); return p.hour24.has_value();
        case 'k': {
            auto v = s.number(maxDigits);
            if (!v || *v < 1 || *v > 24) return false;
            // Hour 24 from "k" becomes 0.
            p.hour24 = *v % 24;
            return true;
        }
        case 'h': {
            auto v = s.number(maxDigits);
            if (!v || *v < 1 || *v > 12) return false;
            // Hour 12 becomes 0 so that PM adds 12 correctly: 12 AM is 0, 12 PM is 12.
            p.hour12 = *v % 12;
            return true;
        }
        case 'K': {
            auto v = s.number(maxDigits);
            if (!v || *v > 11) return false;
            p.hour12 = *v;
            return true;
        }
        case 'm': p.minute = s.number(maxDigits); return p.minute.has_value();
        case 's': p.second = s.number(maxDigits); return p.second.has_value();
        case 'S': {
            auto fraction = s.fraction(nextIsNumeric ? static_cast<std::size_t>(t.count) : 64);
            if (!fraction) return false;
            p.fraction = *fraction;
            return true;
        }
        case 'Z': case 'X': case 'x': case 'z':
            // Every zone letter accepts every zone form scanZone knows.
            p.offset = scanZone(s);
            return p.offset.has_value();
        default:
            return false;
    }
}

// A run of blanks in the literal matches one or more blanks or tabs in the text; other characters
// must match exactly, case included. So "Sun Nov  6" matches the pattern "EEE MMM d".
bool parseLiteral(Scanner& s, std::string_view literal) {
    for (std::size_t i = 0; i < literal.size();) {
        if (isBlank(literal[i])) {
            while (i < literal.size() && isBlank(literal[i])) ++i;
            if (!isBlank(s.peek())) return false;
            while (isBlank(s.peek())) ++s.pos;
            continue;
        }
        if (s.peek() != literal[i]) return false;
        ++s.pos;
        ++i;
    }
    return true;
}

// The two parts are joined with ", " only when both are present; None for both gives an empty
// pattern, whose formatter writes "" and reads only an empty text, as 1970-01-01 in its zone.
std::string stylePattern(DateFormatter::Style dateStyle, DateFormatter::Style timeStyle) {
    using Style = DateFormatter::Style;
    std::string date, time;
    switch (dateStyle) {
        case Style::Short: date = "M/d/yy"; break;
        case Style::Medium: date = "MMM d, y"; break;
        case Style::Long: date = "MMMM d, y"; break;
        case Style::None: break;
    }
    switch (timeStyle) {
        case Style::Short: time = "h:mm a"; break;
        case Style::Medium: time = "h:mm:ss a"; break;
        case Style::Long: time = "h:mm:ss a z"; break;
        case Style::None: break;
    }
    if (!date.empty() && !time.empty()) return date + ", " + time;
    return date + time;
}

}  // namespace

// Tokenizing here means a bad pattern throws before the object exists, and later calls never
// re-read the pattern.
DateFormatter::DateFormatter(std::string_view pattern, TimeZone zone)
    : pattern_(pattern), zone_(zone), tokens_(tokenize(pattern)) {}

DateFormatter DateFormatter::withStyles(Style dateStyle, Style timeStyle, TimeZone zone) {
    return DateFormatter(stylePattern(dateStyle, timeStyle), zone);
}

std::string DateFormatter::string(Date date) const {
    DateComponents c = Calendar::components(date, zone_);
    std::string out;
    for (const auto& t : tokens_) {
        if (t.letter == 0) out += t.literal;
        else formatField(out, t, c, date, zone_);
    }
    return out;
}

std::optional<Date> DateFormatter::date(std::string_view text) const {
    // The century window is worked out only when some token is a two-letter year; without a set
    // start it begins 80 years before the present year in the formatter's zone.
    int twoDigitStart = 0;
    for (const auto& t : tokens_) {
        if (t.letter == 'y' && t.count == 2) {
            twoDigitStart = twoDigitYearStart_.value_or(Calendar::components(Date::now(), zone_).year - 80);
        }
    }
    Scanner s{text};
    Parsed p;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        const Token& t = tokens_[i];
        if (t.letter == 0) {
            if (!parseLiteral(s, t.literal)) return std::nullopt;
            continue;
        }
        // The next token decides whether this number must stop at its width.
        bool nextIsNumeric = i + 1 < tokens_.size() && isNumericField(tokens_[i + 1]);
        if (!parseField(s, t, nextIsNumeric, p, twoDigitStart)) return std::nullopt;
    }
    // Text left over after the last token means no match.
    if (!s.atEnd()) return std::nullopt;

    // Missing fields default to 1970-01-01; the year is capped before it is narrowed to int.
    std::int64_t year = p.year.value_or(1970);
    if (year > 999999) return std::nullopt;
    std::int64_t month = p.month.value_or(1);
    std::int64_t day = p.day.value_or(1);
    if (month < 1 || month > 12) return std::nullopt;
    // Day of year is used only when neither month nor day was read; it is passed on as day N of
    // month 1, e.g. "40" as January 40.
    if (p.dayOfYear && !p.month && !p.day) {
        if (*p.dayOfYear < 1 || *p.dayOfYear > Calendar::daysInYear(static_cast<int>(year))) return std::nullopt;
        month = 1;
        day = *p.dayOfYear;
    } else if (day < 1 || day > Calendar::daysInMonth(static_cast<int>(year), static_cast<int>(month))) {
        return std::nullopt;
    }
    std::int64_t hour = 0;
    // A 12-hour value wins over a 24-hour one; without an AM/PM field it counts as AM.
    if (p.hour12) {
        hour = *p.hour12 + (p.pm.value_or(false) ? 12 : 0);
    } else if (p.hour24) {
        hour = *p.hour24;
        // "H" may read up to 10 digits, so its range is checked here; "k" was already reduced to
        // 0-23.
        if (hour > 23) return std::nullopt;
    }
    std::int64_t minute = p.minute.value_or(0);
    std::int64_t second = p.second.value_or(0);
    // Second 60 is accepted.
    if (minute > 59 || second > 60) return std::nullopt;

    // An offset read from the text wins over the formatter's own zone.
    TimeZone zone = p.offset ? TimeZone::fixed(*p.offset) : zone_;
    return Calendar::date(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                          static_cast<int>(hour), static_cast<int>(minute),
                          static_cast<double>(second) + p.fraction, zone);
}

std::string DateFormatter::httpDate(Date date) {
    // Built once on first use and shared by later calls; string() does not change it.
    static const DateFormatter formatter("EEE, dd MMM yyyy HH:mm:ss 'GMT'", TimeZone::utc());
    return formatter.string(Date{std::floor(date.secondsSince1970)});
}

std::optional<Date> DateFormatter::parseHTTPDate(std::string_view text) {
    static const DateFormatter rfc1123("EEE, dd MMM yyyy HH:mm:ss 'GMT'", TimeZone::utc());
    static const DateFormatter asctime("EEE MMM d HH:mm:ss yyyy", TimeZone::utc());
    // RFC 1123 is tried first, then asctime, then RFC 850.
    if (auto d = rfc1123.date(text)) return d;
    if (auto d = asctime.date(text)) return d;
    // Made on each call because its two-digit-year window moves with the present year: with a
    // start of 1981, "94" gives 1994 and "05" gives 2005.
    DateFormatter rfc850("EEEE, dd-MMM-yy HH:mm:ss 'GMT'", TimeZone::utc());
    // A year more than 50 years ahead is the most recent one in the past with
    // the same last two digits.
    rfc850.setTwoDigitYearStart(Calendar::components(Date::now(), TimeZone::utc()).year - 49);
    return rfc850.date(text);
}

std::string DateFormatter::rfc3339(Date date, const TimeZone& zone, int fractionDigitCount) {
    DateComponents c = Calendar::components(date, zone);
    // The year is padded to at least four digits; the other parts always take two.
    std::string out = fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", padded(c.year, 4), c.month, c.day, c.hour,
                                  c.minute, c.second);
    if (fractionDigitCount > 0) out += "." + fractionDigits(c.fraction, fractionDigitCount);
    // A zero offset is written as Z, any other in the extended form.
    out += c.offsetSeconds == 0 ? "Z" : offsetText(c.offsetSeconds, true, false);
    return out;
}

std::optional<Date> DateFormatter::parseRFC3339(std::string_view text) {
    Scanner s{text};
    std::size_t digits = 0;
    // Demands exactly width digits: "1994" passes as a year, "994-" fails.
    auto fixedNumber = [&](std::size_t width) -> std::optional<std::int64_t> {
        auto v = s.number(width, &digits);
        if (!v || digits != width) return std::nullopt;
        return v;
    };
    auto expect = [&](char c) {
        if (s.peek() != c) return false;
        ++s.pos;
        return true;
    };
    auto year = fixedNumber(4);
    if (!year || !expect('-')) return std::nullopt;
    auto month = fixedNumber(2);
    if (!month || !expect('-')) return std::nullopt;
    auto day = fixedNumber(2);
    if (!day) return std::nullopt;
    if (!(expect('T') || expect('t') || expect(' '))) return std::nullopt;
    auto hour = fixedNumber(2);
    if (!hour || !expect(':')) return std::nullopt;
    auto minute = fixedNumber(2);
    if (!minute || !expect(':')) return std::nullopt;
    auto second = fixedNumber(2);
    if (!second) return std::nullopt;
    double fraction = 0;
    if (expect('.')) {
        // Any number of fraction digits is accepted, but at least one must follow the point.
        auto f = s.fraction(64);
        if (!f) return std::nullopt;
        fraction = *f;
    }
    std::optional<int> offset;
    if (expect('Z') || expect('z')) {
        offset = 0;
    } else {
        char sign = s.peek();
        if (sign != '+' && sign != '-') return std::nullopt;
        ++s.pos;
        auto oh = fixedNumber(2);
        if (!oh || !expect(':')) return std::nullopt;
        auto om = fixedNumber(2);
        // The offset needs a colon and two-digit parts, with hours up to 23 and minutes up to 59.
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset = static_cast<int>(*oh * 3600 + *om * 60) * (sign == '-' ? -1 : 1);
    }
    if (!s.atEnd()) return std::nullopt;
    // Ranges are checked only after the whole text was read.
    if (*month < 1 || *month > 12) return std::nullopt;
    if (*day < 1 || *day > Calendar::daysInMonth(static_cast<int>(*year), static_cast<int>(*month))) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    return Calendar::date(static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day),
                          static_cast<int>(*hour), static_cast<int>(*minute), static_cast<double>(*second) + fraction,
                          TimeZone::fixed(*offset));
}

}  // namespace platform
