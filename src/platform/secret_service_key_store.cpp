#include <libsecret/secret.h>

#include "platform/key_store.hpp"

namespace gw {

namespace {

// Items are found by their service and account attributes alone, so an item that another tool
// wrote under the same pair is the same item.
const SecretSchema kKeySchema = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};

// Failures are not described anywhere: their texts could carry the secret's address, and the
// callers answer with texts of their own.
bool failed(GError* error) {
    if (error == nullptr) return false;
    g_error_free(error);
    return true;
}

class SecretServiceKeyStore final : public KeyStore {
  public:
    std::optional<std::string> read(const KeySpec& spec) override {
        const Attributes attrs(spec);
        GError* error = nullptr;
        gchar* password = secret_password_lookup_sync(&kKeySchema, nullptr, &error, "service",
                                                      attrs.service.c_str(), "account",
                                                      attrs.account.c_str(), nullptr);
        if (failed(error) || password == nullptr) return std::nullopt;
        std::string value(password);
        secret_password_free(password);
        return value;
    }

    bool write(const KeySpec& spec, const std::string& value) override {
        // The service takes a C string: a value it would cut short is not stored at all.
        if (value.find('\0') != std::string::npos) return false;
        const Attributes attrs(spec);
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(
            &kKeySchema, SECRET_COLLECTION_DEFAULT, attrs.service.c_str(), value.c_str(), nullptr,
            &error, "service", attrs.service.c_str(), "account", attrs.account.c_str(), nullptr);
        return !failed(error) && stored;
    }

    Erase erase(const KeySpec& spec) override {
        const Attributes attrs(spec);
        GError* error = nullptr;
        const gboolean removed = secret_password_clear_sync(&kKeySchema, nullptr, &error, "service",
                                                            attrs.service.c_str(), "account",
                                                            attrs.account.c_str(), nullptr);
        if (failed(error)) return Erase::failed;
        return removed ? Erase::erased : Erase::missing;
    }

  private:
    // The spec's names as the C strings the library takes.
    struct Attributes {
        explicit Attributes(const KeySpec& spec) : service(spec.service), account(spec.account) {}
        std::string service;
        std::string account;
    };
};

}  // namespace

std::shared_ptr<KeyStore> secret_service_key_store() {
    return std::make_shared<SecretServiceKeyStore>();
}

}  // namespace gw
