/*
 * Answers the product name, version and identifier from copies taken at registration, so later
 * calls do not read the ProductInfo again.
 */
#include "app/app_context.h"
#include "shell/qt/services/services.h"

namespace tavrin {

void register_app_service(ServiceTable& table, const ProductInfo& product) {
    auto constant = [](std::string value) {
        return [value = std::move(value)](const ServiceCall&, Responder respond) { respond(Answer::json(value)); };
    };
    table.add("plugin:app|name", constant(product.name));
    table.add("plugin:app|version", constant(product.version));
    table.add("plugin:app|identifier", constant(product.identifier));
}

}  // namespace tavrin
