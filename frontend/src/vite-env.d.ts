/// <reference types="vite/client" />

declare module 'virtual:tavik-third-party' {
  export interface LicenceGroup {
    id: string;
    name: string;
    usedBy: { name: string; version: string; repository: string }[];
  }
  export interface PagePackage {
    name: string;
    version: string;
    license: string;
    homepage: string;
    description: string;
  }
  export const OSS_LICENSES: LicenceGroup[];
  export const PAGE_PACKAGES: PagePackage[];
}
