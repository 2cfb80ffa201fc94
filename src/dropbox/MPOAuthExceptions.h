#pragma once

// What the OAuth toolkit raises when it is misused or the keychain refuses
// it: C++ exceptions on platform::Exception, whose name() is the text a
// caller (or a crash log) reads.

#include <string>

#include "platform/Error.h"

// A signature method other than "PLAINTEXT" and "HMAC-SHA1".
class MPOAuthUnsupportedSignatureMethodException : public platform::Exception {
public:
    explicit MPOAuthUnsupportedSignatureMethodException(const std::string& method)
        : Exception("Unsupported Signature Method",
                    "The signature method \"" + method + "\" is not currently support by MPOAuthConnection") {}
};

// Signing a method other than GET and POST, or a GET without parameters.
class MPOAuthUnhandledHTTPMethodException : public platform::Exception {
public:
    explicit MPOAuthUnhandledHTTPMethodException(const std::string& method)
        : Exception("UnhandledHTTPMethodException", "The requested HTTP method, " + method + ", is not supported") {}
};

// An asynchronous load with nothing to load.
class MPOAuthNilMethodRequestException : public platform::Exception {
public:
    explicit MPOAuthNilMethodRequestException(const std::string& url)
        : Exception("MPOAuthNilMethodRequestException", "Nil was passed as the method to be performed on " + url) {}
};

// The keychain's refusals of the credential store's items.
class MPOAuthKeychainException : public platform::Exception {
public:
    using Exception::Exception;
    static MPOAuthKeychainException duplicateItem(const std::string& attributes) {
        return {"Keychain duplicate item exception", "Item already exists for " + attributes};
    }
    static MPOAuthKeychainException notAvailable() {
        return {"Keychain Not Available", "Keychain Access Not Currently Available"};
    }
    static MPOAuthKeychainException parameterError(const std::string& query) {
        return {"Keychain parameter error", "One or more parameters passed to the function were not valid from " + query};
    }
    static MPOAuthKeychainException memoryError() { return {"Keychain memory error", "Failed to allocate memory"}; }
};

// The base authentication method's authenticate().
class MPOAuthNotImplementedException : public platform::Exception {
public:
    MPOAuthNotImplementedException()
        : Exception("Not Implemented",
                    "All subclasses of MPOAuthAuthenticationMethod are required to implement -authenticate") {}
};
