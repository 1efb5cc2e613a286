export interface ModelLicence {
  name: string;
  license: string;
  url: string | null;
}
export const MODEL_LICENSES: ModelLicence[];
