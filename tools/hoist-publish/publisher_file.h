#pragma once
// The publisher file: one JSON document that says everything about a product's release and
// its branded installer (docs/publishing.md describes it field by field). Paths in it are
// relative to the folder of the file.

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hoist::publish {

struct CarouselPage {
    std::string imagePath;  // the image file on disk
    // The picture at double density, packed as "<name>@2x<.ext>" beside it; none: no 2x form.
    std::optional<std::string> image2xPath;
    std::string caption;
    int fontSize = 22;
    std::vector<int> rect;   // x, y, w, h in points, origin at the bottom left
    std::vector<int> color;  // r, g, b, a, each 0-255
};

struct PublisherFile {
    std::string path;  // the publisher file itself, for messages
    std::string folder;

    // product
    std::string productName;       // product.name: "<name>.app", /Applications/<name>.app
    std::string bundleIdentifier;  // product.bundleIdentifier
    std::string productID;         // product.productID
    std::string productGUID;       // product.productGUID
    std::string officialBuild;     // product.officialBuild: folder holding <name>.app
    std::optional<std::string> releaseBuild;  // product.releaseBuild
    std::string archiveName;                  // product.archiveName: <archiveName>.zip

    // site
    std::string baseAddress;                       // site.baseAddress, ending with "/"
    std::string cdnAddress;                        // site.cdnAddress, baseAddress when absent
    int abRatio = 0;                               // site.abRatio, 0-100
    std::map<std::string, std::string> documents;  // site.documents: site path -> file

    // installer
    std::string installerName;        // installer.name: CFBundleName of the branded bundle
    std::string installerIdentifier;  // installer.bundleIdentifier
    std::optional<std::string> templateBundle;  // installer.template
    bool telemetry = false;                     // installer.telemetry (init.txt isGA)
    // installer.measurement: "<measurement id>##<api secret>" (init.txt TallyMeasurement).
    // Holds a secret: never put it in a message or a log line.
    std::optional<std::string> measurement;
    std::string privacyAddress;                 // installer.privacy
    std::string eulaAddress;                    // installer.eula
    std::map<std::string, std::string> colors;  // init.txt colour key -> "r,g,b"
    std::vector<std::string> bundlePackages;    // installer.packages: "tar.xz"
    // installer.applicationsFolder: "/Applications" or "~/Applications" (init.txt
    // applicationsFolder); empty: not written, the installer's /Applications.
    std::string applicationsFolder;

    std::map<std::string, std::map<std::string, std::string>> texts;  // lang -> key -> text
    std::map<std::string, std::vector<CarouselPage>> carousel;        // lang -> pages
    std::string privateKeyPath;                                       // privateKey
};

// Reads and checks the file; every problem throws PublishError naming the file and the field
// ("publisher.json: product.officialBuild: missing (a text)").
PublisherFile readPublisherFile(const std::string &path);

// Of `known` (not empty), the name fewest edits away from `name`: the "did you mean" of a typo.
std::string closestName(const std::string &name, const std::vector<std::string> &known);

// Whether a language code is safe as a folder and file name part ("en", "pt-BR", "zh_Hans").
// "page.png" -> "page@2x.png": the name the installer looks for on a dense screen.
std::string highDensityName(const std::string &name);

bool isLanguageCode(const std::string &code);

}  // namespace hoist::publish
