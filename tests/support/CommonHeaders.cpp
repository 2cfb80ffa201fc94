// Compiles the precompiled test headers (CommonHeaders.h) for every test
// executable; nothing of its own.
