/*
 * Parses authentication challenges from response header field values and builds the Authorization
 * values that answer them. parseChallenges walks each field with a Scanner, turning every scheme
 * token into a Challenge and attaching the name=value parameters or token68 text that follow it.
 * preferredChallenge then picks one of those challenges, and basicAuthorization or
 * digestAuthorization turns it and the user's credentials into a field value. canAnswerDigest is
 * the test that both the picker and the Digest builder apply, so a Digest challenge the picker
 * chooses is one digestAuthorization accepts.
 */
#include "HTTPAuthentication.h"

#include <fmt/format.h>

#include "platform/Base64.h"
#include "platform/Digest.h"
#include "platform/Text.h"

namespace platform {

namespace {

// The tchar set of HTTP tokens: letters, digits and these symbols. The cast keeps std::isalnum
// defined for bytes above 0x7F.
bool isTokenChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// token68 adds '/' and '=' so that base64 credentials such as dXNlcg== are read as one run.
bool isToken68Char(char c) { return isTokenChar(c) || c == '/' || c == '='; }

// A cursor over one field value. It holds only a view, so the field string must outlive it.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}
    bool atEnd() const { return pos_ >= s_.size(); }
    // Returning '\0' at the end lets callers compare the next character without checking atEnd
    // first.
    char peek() const { return atEnd() ? '\0' : s_[pos_]; }
    void skipSpace() {
        while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
    }
    void skipSeparators() {
        while (!atEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == ',')) ++pos_;
    }
    std::string_view token() {
        std::size_t start = pos_;
        while (!atEnd() && isTokenChar(s_[pos_])) ++pos_;
        return s_.substr(start, pos_ - start);
    }
    std::size_t mark() const { return pos_; }
    // mark and reset let a reader back out of a partial match, as readParam does when no '='
    // follows a name.
    void reset(std::size_t mark) { pos_ = mark; }
    // A quoted string (at the opening quote) without its quotes and escapes.
    std::string quoted() {
        std::string out;
        ++pos_;
        while (!atEnd() && s_[pos_] != '"') {
            // A backslash makes the next character literal, so the quoted text a\"b yields a"b. An
            // unterminated string runs to the end of the text.
            if (s_[pos_] == '\\' && pos_ + 1 < s_.size()) ++pos_;
            out += s_[pos_++];
        }
        // Steps over the closing quote when there is one.
        if (!atEnd()) ++pos_;
        return out;
    }
    // An unquoted value: up to the next comma or blank.
    std::string bare() {
        std::size_t start = pos_;
        while (!atEnd() && s_[pos_] != ',' && s_[pos_] != ' ' && s_[pos_] != '\t') ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

// Reads "name = value" at the scanner when one is there.
bool readParam(Scanner& in, HTTPAuthentication::Challenge& into) {
    std::size_t start = in.mark();
    std::string_view name = in.token();
    in.skipSpace();
    // A token not followed by '=' is the next scheme or token68 text, so the position is restored
    // for the caller to read it again.
    if (name.empty() || in.peek() != '=') {
        in.reset(start);
        return false;
    }
    in.reset(in.mark() + 1);
    // An empty value, as in realm= at a comma or at the end, is also not read as a parameter.
    if (in.peek() == '=' || in.atEnd() || in.peek() == ',') {  // token68 padding ("abc=="), no parameter
        in.reset(start);
        return false;
    }
    in.skipSpace();
    std::string value = in.peek() == '"' ? in.quoted() : in.bare();
    // Names are stored in lower case so that Challenge::param matches them without regard to case.
    // A repeated name keeps its last value.
    into.params[asciiLowercase(name)] = std::move(value);
    return true;
}

// Maps SHA-256-sess to SHA256 with *session set, and md5 to MD5. Any other name, such as
// SHA-512-256, gives none, though the session flag is still written.
std::optional<Digest::Algorithm> digestAlgorithm(std::string_view name, bool* session) {
    std::string lower = asciiLowercase(name);
    *session = lower.ends_with("-sess");
    if (*session) lower.resize(lower.size() - 5);
    if (lower == "md5") return Digest::Algorithm::MD5;
    if (lower == "sha-256") return Digest::Algorithm::SHA256;
    return std::nullopt;
}

std::string hashHex(Digest::Algorithm algorithm, std::string_view text) {
    Digest d(algorithm);
    d.update(text);
    return hexString(d.finish());
}

// qop is a comma list: "auth, auth-int" offers auth, while "auth-int" alone does not. Items are
// trimmed and compared without regard to case.
bool offersQopAuth(const std::string& qop) {
    std::string_view rest = qop;
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        if (equalsIgnoringASCIICase(trimASCIIWhitespace(rest.substr(0, comma)), "auth")) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

// Escapes '"' and '\' with a backslash, so the value reads back through Scanner::quoted unchanged.
std::string quote(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Whether a Digest challenge names an algorithm and qop this side answers.
bool canAnswerDigest(const HTTPAuthentication::Challenge& c, Digest::Algorithm* algorithm) {
    bool session = false;
    // An absent algorithm means MD5, and a nonce is required. An absent qop is accepted; it is
    // answered in the form without nc and cnonce.
    auto alg = digestAlgorithm(c.param("algorithm").value_or("MD5"), &session);
    if (!alg || !c.param("nonce")) return false;
    if (auto qop = c.param("qop"); qop && !offersQopAuth(*qop)) return false;
    if (algorithm) *algorithm = *alg;
    return true;
}

}  // namespace

// Lower-cases the name to match the stored keys and returns a copy of the value.
std::optional<std::string> HTTPAuthentication::Challenge::param(std::string_view name) const {
    auto it = params.find(asciiLowercase(name));
    if (it == params.end()) return std::nullopt;
    return it->second;
}

bool HTTPAuthentication::Challenge::isScheme(std::string_view name) const {
    return equalsIgnoringASCIICase(scheme, name);
}

std::vector<HTTPAuthentication::Challenge> HTTPAuthentication::parseChallenges(std::span<const std::string> fieldValues) {
    std::vector<Challenge> out;
    for (const std::string& field : fieldValues) {
        Scanner in(field);
        // Reset for each field, so parameters never attach to a challenge from an earlier field
        // value.
        bool inChallenge = false;
        while (true) {
            in.skipSeparators();
            if (in.atEnd()) break;
            // Once a scheme has been read, name=value pairs attach to it. Anything else starts the
            // next challenge, so Digest realm="x", nonce="n", Basic realm="y" gives two
            // challenges.
            if (inChallenge && readParam(in, out.back())) continue;
            std::string_view scheme = in.token();
            if (scheme.empty()) {  // stray text: skip to the next comma
                while (!in.atEnd() && in.peek() != ',') in.reset(in.mark() + 1);
                continue;
            }
            out.push_back(Challenge{std::string(scheme), {}, std::nullopt});
            inChallenge = true;
            in.skipSpace();
            if (readParam(in, out.back())) continue;
            // Credentials in token68 form right after the scheme.
            std::size_t begin = in.mark();
            while (!in.atEnd() && isToken68Char(in.peek())) in.reset(in.mark() + 1);
            std::size_t end = in.mark();
            in.skipSpace();
            // The run counts as token68 only when it ends the challenge. Otherwise it is rescanned
            // as the next scheme: "Bearer a b" gives Bearer with no token68, then a challenge "a"
            // with token68 "b".
            if (end > begin && (in.atEnd() || in.peek() == ','))
                out.back().token68 = field.substr(begin, end - begin);
            else
                in.reset(begin);
        }
    }
    return out;
}

// The first answerable SHA-256 Digest challenge returns at once. Failing that, the first
// answerable MD5 Digest (session or not) is chosen, then the first Basic when allowed. The chosen
// challenge is returned as a copy.
std::optional<HTTPAuthentication::Challenge> HTTPAuthentication::preferredChallenge(std::span<const Challenge> challenges,
                                                                                    bool allowBasic) {
    const Challenge* md5 = nullptr;
    const Challenge* basic = nullptr;
    for (const Challenge& c : challenges) {
        if (c.isScheme("Digest")) {
            Digest::Algorithm algorithm;
            if (!canAnswerDigest(c, &algorithm)) continue;
            if (algorithm == Digest::Algorithm::SHA256) return c;
            if (!md5) md5 = &c;
        } else if (c.isScheme("Basic") && !basic) {
            basic = &c;
        }
    }
    if (md5) return *md5;
    if (basic && allowBasic) return *basic;
    return std::nullopt;
}

std::string HTTPAuthentication::basicAuthorization(std::string_view user, std::string_view password) {
    std::string pair;
    pair.reserve(user.size() + 1 + password.size());
    pair.append(user).append(":").append(password);
    std::string value = "Basic " + base64Encode(pair);
    // The joined credentials are overwritten once encoded, so the plain password does not stay in
    // that buffer. User "a" with password "b" gives "Basic YTpi".
    std::fill(pair.begin(), pair.end(), '\0');
    return value;
}

std::optional<std::string> HTTPAuthentication::digestAuthorization(const Challenge& c, std::string_view user,
                                                                   std::string_view password, std::string_view method,
                                                                   std::string_view requestTarget, std::string_view cnonce,
                                                                   unsigned nonceCount) {
    if (!c.isScheme("Digest")) return std::nullopt;
    Digest::Algorithm algorithm;
    if (!canAnswerDigest(c, &algorithm)) return std::nullopt;
    bool session = false;
    std::string algorithmName = c.param("algorithm").value_or("MD5");
    // Called again only for its session flag; canAnswerDigest has already given the algorithm.
    digestAlgorithm(algorithmName, &session);
    std::string realm = c.param("realm").value_or("");
    std::string nonce = *c.param("nonce");
    bool qop = c.param("qop").has_value();
    // The nonce count as eight hex digits: 1 gives 00000001.
    std::string nc = fmt::format("{:08x}", nonceCount);

    // HA1 = H(user:realm:password). With a -sess algorithm it becomes H(HA1:nonce:cnonce). An
    // absent realm counts as empty.
    std::string secret = fmt::format("{}:{}:{}", user, realm, password);
    std::string ha1 = hashHex(algorithm, secret);
    std::fill(secret.begin(), secret.end(), '\0');
    if (session) ha1 = hashHex(algorithm, fmt::format("{}:{}:{}", ha1, nonce, cnonce));
    std::string ha2 = hashHex(algorithm, fmt::format("{}:{}", method, requestTarget));
    // With qop the response is H(HA1:nonce:nc:cnonce:auth:HA2); without it, H(HA1:nonce:HA2).
    std::string response = qop ? hashHex(algorithm, fmt::format("{}:{}:{}:{}:auth:{}", ha1, nonce, nc, cnonce, ha2))
                               : hashHex(algorithm, fmt::format("{}:{}:{}", ha1, nonce, ha2));

    // The algorithm is echoed unquoted, as the challenge spelled it. nc and cnonce are sent only
    // with qop, and opaque is returned unchanged when the server sent one.
    std::string value = fmt::format("Digest username={}, realm={}, nonce={}, uri={}, algorithm={}, response={}",
                                    quote(user), quote(realm), quote(nonce), quote(requestTarget), algorithmName,
                                    quote(response));
    if (qop) value += fmt::format(", qop=auth, nc={}, cnonce={}", nc, quote(cnonce));
    if (auto opaque = c.param("opaque")) value += ", opaque=" + quote(*opaque);
    return value;
}

}  // namespace platform
