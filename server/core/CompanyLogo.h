#pragma once

#include <cstdint>
#include <string>

// The company logo of the printouts: the file COMPANY_LOGO.JPG in the program's files folder. It always
// holds a JPEG picture, whatever was uploaded, so every reader can take it as one.
constexpr const char* kCompanyLogoFile = "COMPANY_LOGO.JPG";
constexpr uint64_t kCompanyLogoMaxBytes = 5 * 1024 * 1024;

enum class TLogoCheck { Accepted, TooLarge, NotAPicture };

// Judges an uploaded file by its content, not its name: a JPEG or PNG picture of at most
// kCompanyLogoMaxBytes that decodes. When accepted, jpeg receives the bytes to store: a JPEG as sent, a
// PNG converted to JPEG with its transparent parts on white.
TLogoCheck PrepareCompanyLogo(const std::string& path, std::string& jpeg);

// Replaces the logo in folder with the prepared bytes; the previous logo stays whole until the new one is
// complete. Creates the folder when missing; throws std::system_error when the file cannot be written.
void StoreCompanyLogo(const std::string& folder, const std::string& jpeg);

// The stored logo scaled down (never up) to fit a side × side square, as JPEG; empty when there is no
// readable logo.
std::string CompanyLogoPreview(const std::string& folder, unsigned side);
