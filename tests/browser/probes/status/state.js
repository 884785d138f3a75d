export const status = "state";
