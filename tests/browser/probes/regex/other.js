const helper = "other";
export const otherHelper = helper;
