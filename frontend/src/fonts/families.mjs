// The eight self-hosted font files: the name the page asks for under /fonts/ and the
// variable WOFF2 file of the npm font package it is copied from at build time.
export const FONT_FILES = [
  ['archivo-normal-latin.woff2', '@fontsource-variable/archivo/files/archivo-latin-wght-normal.woff2'],
  ['archivo-normal-latin-ext.woff2', '@fontsource-variable/archivo/files/archivo-latin-ext-wght-normal.woff2'],
  ['cormorant-garamond-normal-latin.woff2', '@fontsource-variable/cormorant-garamond/files/cormorant-garamond-latin-wght-normal.woff2'],
  ['cormorant-garamond-normal-latin-ext.woff2', '@fontsource-variable/cormorant-garamond/files/cormorant-garamond-latin-ext-wght-normal.woff2'],
  ['inter-normal-latin.woff2', '@fontsource-variable/inter/files/inter-latin-wght-normal.woff2'],
  ['inter-normal-latin-ext.woff2', '@fontsource-variable/inter/files/inter-latin-ext-wght-normal.woff2'],
  ['jetbrains-mono-normal-latin.woff2', '@fontsource-variable/jetbrains-mono/files/jetbrains-mono-latin-wght-normal.woff2'],
  ['jetbrains-mono-normal-latin-ext.woff2', '@fontsource-variable/jetbrains-mono/files/jetbrains-mono-latin-ext-wght-normal.woff2'],
];
