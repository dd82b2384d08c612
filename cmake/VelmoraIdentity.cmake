# The plug-in's identity, set once. Hosts key saved projects on these: never change them.
set(VELMORA_COMPANY_NAME "Orvalen")
set(VELMORA_PRODUCT_NAME "Velmora")
set(VELMORA_COMPANY_WEBSITE "http://orvalen.com")
set(VELMORA_COMPANY_EMAIL "support@orvalen.com")
set(VELMORA_BUNDLE_ID "com.orvalen.velmora")
set(VELMORA_MANUFACTURER_CODE "Orvl")   # four characters, at least one capital
set(VELMORA_PLUGIN_CODE "Vlm1")         # four characters, unique within the manufacturer
set(VELMORA_AU_EXPORT_PREFIX "VelmoraAU") # bundle exports VelmoraAUFactory beside JuceAUFactory
set(VELMORA_LV2_URI "http://orvalen.com/plugins/velmora")
# LV2 versions are minor.micro, where minor 0 and odd numbers mark development builds that hosts
# may hide: release a.b.c is published as minor 2 * (100 a + b), micro 2 c (1.0.0 as 200.0).
math(EXPR VELMORA_LV2_MINOR_VERSION "2 * (100 * ${PROJECT_VERSION_MAJOR} + ${PROJECT_VERSION_MINOR})")
math(EXPR VELMORA_LV2_MICRO_VERSION "2 * ${PROJECT_VERSION_PATCH}")
